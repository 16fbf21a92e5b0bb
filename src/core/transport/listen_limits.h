// What a listener lets peers it does not know yet make it hold: every client is
// unknown until its handshake is done. The node sets these for the load it expects;
// the defaults suit a small one.
#pragma once

#include <chrono>
#include <cstddef>

namespace brisdal::transport {

struct ListenLimits {
  // Connections whose handshake is still running; further clients wait (TLS: in the
  // kernel's backlog; QUIC: their Initials are dropped and sent again).
  size_t MaxHandshaking = 32;
  // Connections in all: handshaking, waiting for Accept, and accepted and still open.
  size_t MaxConnections = 1024;
  // How long one client's handshake may take.
  std::chrono::nanoseconds HandshakeTimeout = std::chrono::seconds(10);
  // QUIC: with this many handshakes running, a new client first proves it receives at
  // its address, with a Retry, before it costs a connection (0: every client).
  size_t RetryAbove = 8;
};

}  // namespace brisdal::transport
