// The message connection the secure session runs over, whatever carries it (TLS over
// TCP, an HTTP/3 CONNECT stream over QUIC, an in-memory pair in tests).
//
// A Conn moves whole messages: Read returns exactly one message as the peer's Write
// sent it, never an empty one; Write sends one message of 1 to 65536 bytes
// (kMaxMessageSize). A DatagramConn can also carry unreliable datagrams; when datagrams
// were not negotiated, ReadDatagram and WriteDatagram behave exactly as Read and Write.
//
// Blocking and waking. Every Read, Write, ReadDatagram and WriteDatagram takes the
// caller's Context and returns early when it ends, with ctx.Err() (kCanceled or
// kDeadlineExceeded). A transport may instead apply ctx's deadline to that one call as
// an I/O deadline and report it as kTimeout, so callers treat kTimeout and
// kDeadlineExceeded alike. SetReadDeadline / SetWriteDeadline set an absolute
// deadline for every later and every blocked call of that direction (kTimeout when it
// passes); one in the past (now) makes a blocked call return at once; std::nullopt
// clears it.
// After Close every blocked or later call fails with kConnClosed; Close is safe to
// call more than once (later calls return no error). A peer that closed its side
// gracefully makes Read fail with kEOF.
//
// Thread-safety: Write (and WriteDatagram) may be called from several threads at once;
// each message is written whole. Only one thread reads the stream at a time;
// ReadDatagram may run beside it. SetReadDeadline, SetWriteDeadline, Close and the
// address and profile queries may be called from any thread at any time.
//
// Ownership: connections are shared (std::shared_ptr): the session uses one and its
// owner closes it; a connection's resources are released by Close or its destructor.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/context.h"
#include "base/error.h"
#include "core/transport/dial_config.h"

namespace brisdal::transport {

inline constexpr size_t kMaxMessageSize = 65536;

extern const Error kTimeout;     // "i/o timeout": a read or write deadline passed
extern const Error kConnClosed;  // "use of closed network connection"
extern const Error kEOF;         // "EOF": the peer closed its sending side

// An absolute deadline for a connection's reads or writes; std::nullopt: none.
// Context::Deadline() gives one in this form.
using Deadline = std::optional<Context::Clock::time_point>;

// A network address: network "tcp" or "udp", and address text "host:port" (an IPv6
// host in brackets).
struct NetAddr {
  std::string Network{};
  std::string Address{};

  std::string String() const { return Address; }
};

class Conn {
 public:
  virtual ~Conn() = default;

  virtual Error Close() = 0;
  virtual NetAddr LocalAddr() const = 0;
  // The profile of the transport that made this connection.
  virtual transport::Profile Profile() const = 0;
  // The next message.
  virtual Result<Bytes> Read(const Context& ctx) = 0;
  virtual NetAddr RemoteAddr() const = 0;
  virtual Error SetReadDeadline(Deadline deadline) = 0;
  virtual Error SetWriteDeadline(Deadline deadline) = 0;
  // Sends one message of 1 to kMaxMessageSize bytes.
  virtual Error Write(const Context& ctx, ByteView message) = 0;
};

class DatagramConn : public Conn {
 public:
  // Whether datagrams were negotiated with the peer.
  virtual bool DatagramsEnabled() const = 0;
  virtual Result<Bytes> ReadDatagram(const Context& ctx) = 0;
  // Fails with DatagramTooLargeError (datagram_too_large.h) when the datagram does not
  // fit what the carrier accepts now.
  virtual Error WriteDatagram(const Context& ctx, ByteView datagram) = 0;
  // Waits as ReadDatagram does, then takes every datagram that has arrived (at least
  // one) into batch, in order, replacing what it held; a transport may reuse the
  // buffers batch held. On error batch is empty. This default reads one.
  virtual Error ReadDatagrams(const Context& ctx, std::vector<Bytes>& batch);
  // Writes datagrams in order, handed over together where the transport can; stops at
  // the first one that fails and returns its error, with written set to the number
  // written before it. This default writes them one by one. A ctx that has already
  // ended makes the write wait for nothing (WriteDatagram's too, when datagrams were
  // negotiated): what the transport takes at once is written, and the first datagram
  // that would have to wait for room fails with ctx's error.
  virtual Error WriteDatagrams(const Context& ctx, std::span<const ByteView> datagrams,
                               size_t& written);
};

// The server side of a transport (the reference node); the client never listens.
class Listener {
 public:
  virtual ~Listener() = default;

  // The next connection; fails with kConnClosed once the listener is closed.
  virtual Result<std::shared_ptr<Conn>> Accept(const Context& ctx) = 0;
  virtual NetAddr Addr() const = 0;
  virtual Error Close() = 0;
};

}  // namespace brisdal::transport
