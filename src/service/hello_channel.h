// The hello probe's exchange on the platform's control channel (a Unix socket on Linux,
// a named pipe on Windows): connect, send one request, read one line back.
//
// Errors: "dial <path>: ..." when connecting fails or takes longer than connect_limit;
// "write: ...", "read: ...", "read: EOF", and "<what>: i/o timeout" when the exchange
// takes longer than io_limit; a reply line longer than kMaxHelloReply is refused.
// Thread-safety: no state.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.h"

namespace brisdal::service {

inline constexpr size_t kMaxHelloReply = 1 << 20;

// The reply line, without its line feed.
Result<std::string> ExchangeHelloLine(const std::string& path, std::string_view request,
                                      std::chrono::milliseconds connect_limit, std::chrono::milliseconds io_limit);

}  // namespace brisdal::service
