// DatagramTooLargeError: a datagram that does not fit what the carrier accepts now. A
// DatagramConn's WriteDatagram fails with it (the QUIC transport when the path or the
// peer's limit is smaller); the engine's tunnel MTU and the node lower what they send
// from its MaxDatagramPayloadSize, whatever the carrier.
//
// Thread-safety: an immutable value.
#pragma once

#include <cstddef>
#include <string>

#include "base/error.h"

namespace brisdal::transport {

class DatagramTooLargeError final : public ErrorValue {
 public:
  explicit DatagramTooLargeError(size_t max_payload) : MaxDatagramPayloadSize(max_payload) {}
  // "DATAGRAM frame too large (max payload %d)"
  std::string Text() const override;

  // The largest datagram payload the carrier accepts at the moment of the failure.
  const size_t MaxDatagramPayloadSize;
};

}  // namespace brisdal::transport
