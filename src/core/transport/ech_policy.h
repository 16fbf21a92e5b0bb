// The ECH decision both transports make: the TLS stack here cannot offer ECH, so the
// "preferred" policy connects without it and "required" fails, before anything is
// sent when no configuration list was given, else after the handshake.
// Thread-safety: pure functions.
#pragma once

#include "base/error.h"
#include "core/transport/dial_config.h"

namespace brisdal::transport {

extern const Error kECHConfigListNotProvided;  // "ech config list not provided"
extern const Error kECHRequiredNotNegotiated;  // "ech required but not negotiated"

// The error for "required" without a list, or none.
Error CheckECHPolicy(const DialConfig& config);
// Whether the policy insists on ECH ("required").
bool ECHRequired(const DialConfig& config);

}  // namespace brisdal::transport
