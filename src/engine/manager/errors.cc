#include "engine/manager/errors.h"

namespace brisdal::engine {

const Error kConnectSuperseded = Error::New("engine: connect operation superseded");
const Error kServerIdentityMismatch = Error::New("server identity mismatch");
const Error kHandshakeFailed = Error::New("handshake failed");

}  // namespace brisdal::engine
