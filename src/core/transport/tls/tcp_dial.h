// A TCP connection made without blocking past a connect timeout or the caller's
// Context: each resolved address is tried in turn with a non-blocking connect.
//
// Errors: the resolver's error, the context's error, or the last address's failure
// as "dial tcp <addr>: connect: <reason>" ("i/o timeout" when the timeout passed).
// Ownership: the caller owns the returned non-blocking socket.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "core/transport/native_socket.h"

namespace brisdal::transport::tlsstream {

inline constexpr std::chrono::seconds kDefaultConnectTimeout{10};

Result<OwnedSocket> DialTCP(const Context& ctx, const std::string& host, int64_t port,
                           std::chrono::nanoseconds timeout);

}  // namespace brisdal::transport::tlsstream
