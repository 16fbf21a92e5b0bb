// What a listener lets peers it does not know yet make it hold: every client is
// unknown until its handshake is done. The node sets these for the load it expects;
// the defaults suit a small one.
//
// Handshakes are bounded per source as well as in all (source_limit.h): a source at
// MaxHandshakingPerSource has its newcomers turned away, and a full table makes room
// by ending its oldest handshake, so that clients that stall cannot starve those that
// finish fast. QUIC ends handshakes that way only for clients that proved their
// address with a Retry: one that merely claims an address cannot push anybody out.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

#include "base/error.h"

namespace brisdal::transport {

// Told of each client a listener lets go before Accept: turned away at a limit, or its
// handshake failed or took too long. remote is "host:port". Called on the listener's
// threads (QUIC: its I/O thread, under the endpoint's lock), so it must be quick and
// must not call the listener.
using DroppedClient = std::function<void(const std::string& remote, const Error& why)>;

struct ListenLimits {
  // Connections whose handshake is still running, in all and from one source.
  size_t MaxHandshaking = 32;
  size_t MaxHandshakingPerSource = 8;
  // Connections in all: handshaking, waiting for Accept, and accepted and still open.
  size_t MaxConnections = 1024;
  // How long one client's handshake may take.
  std::chrono::nanoseconds HandshakeTimeout = std::chrono::seconds(10);
  // QUIC: with this many handshakes running, a new client first proves it receives at
  // its address, with a Retry, before it costs a connection (0: every client).
  size_t RetryAbove = 8;
  // Null: nobody is told.
  DroppedClient OnDropped{};
};

// Why a listener let a client go: a limit it met (its text names the limit).
extern const Error kHandshakesPerSource;  // "too many handshakes from this source"
extern const Error kHandshakeEvicted;     // "handshake evicted by a newer client"

}  // namespace brisdal::transport
