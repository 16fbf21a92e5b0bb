// The label that opens the authentication binding digest:
//   SHA-256(label || handshake transcript || ticket)
// which the device key signs, so that an authentication payload belongs to exactly one
// session. It names the protocol, its version and the purpose; client and node must
// use the same bytes for all time.
#pragma once

#include <string_view>

namespace brisdal::ticket {

inline constexpr std::string_view kAuthBindLabel = "hux/1 auth";
static_assert(kAuthBindLabel.size() == 10);

}  // namespace brisdal::ticket
