// The connection engine's fixed errors, matched by identity through wrapping.
#pragma once

#include "base/error.h"

namespace brisdal::engine {

extern const Error kConnectSuperseded;       // "engine: connect operation superseded"
extern const Error kServerIdentityMismatch;  // "server identity mismatch"
extern const Error kHandshakeFailed;         // "handshake failed"

}  // namespace brisdal::engine
