#include "core/transport/listen_limits.h"

namespace brisdal::transport {

const Error kHandshakesPerSource = Error::New("too many handshakes from this source");
const Error kHandshakeEvicted = Error::New("handshake evicted by a newer client");

}  // namespace brisdal::transport
