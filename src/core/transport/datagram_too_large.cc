#include "core/transport/datagram_too_large.h"

#include "base/errorf.h"

namespace brisdal::transport {

std::string DatagramTooLargeError::Text() const {
  return Sprintf("DATAGRAM frame too large (max payload %d)", MaxDatagramPayloadSize);
}

}  // namespace brisdal::transport
