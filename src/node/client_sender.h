// ClientSender: how packets from the tunnel device reach one client, handed over by
// the router's thread (the client's Peer).
//
// When the client's DATA travels as datagrams (QUIC with datagrams negotiated), Deliver
// seals the router's batch and hands it to the transport right there, with the router's
// scratch: no copy, no queue, no thread between the device and the transport. It never
// waits: the transport is asked with a context that has already ended, so a client
// whose connection's datagram queue is full (it stopped reading, or its path is slower
// than what comes for it) loses the packets that do not fit, counted as dropped, as a
// router drops what its link cannot take; what it holds is bounded by that queue. When
// DATA travels on the stream (TLS, or QUIC without datagrams), whose writes may wait,
// Deliver copies the packets into a queue of kOutboundQueue (further ones are dropped)
// that a writer thread of the sender's own hands to the session, all that waits (up to
// kWriteBatch) at once.
//
// A packet larger than the path now carries is dropped and lowers the session's record
// size; any other send failure ends the sending for good (the session's read loop sees
// the connection end and closes the session), and everything after it is dropped.
//
// Thread-safety: Deliver is called by the router's thread only; the counters may be read
// from any thread; Stop from any thread but the router's. Ownership: shares the session
// (the client session closes it); the writer thread is the sender's, joined by Stop or
// the destructor.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <thread>

#include "base/bytes.h"
#include "base/chan.h"
#include "base/context.h"
#include "core/session/session.h"
#include "core/transport/conn.h"
#include "node/router.h"

namespace brisdal::node {

inline constexpr size_t kOutboundQueue = 256;
// Packets for the client the writer hands to the session at once, at most.
inline constexpr size_t kWriteBatch = 64;

class ClientSender final : public Peer {
 public:
  // conn is the connection the session runs over: it tells which way DATA goes.
  ClientSender(std::shared_ptr<session::Session> session, const transport::Conn& conn);
  ~ClientSender() override;
  ClientSender(const ClientSender&) = delete;
  ClientSender& operator=(const ClientSender&) = delete;

  void Deliver(std::span<const ByteView> packets, session::SendScratch& scratch) override;

  // Ends the writer; what it has not sent is dropped. Call once the router no longer
  // knows the sender (Router::Remove returned).
  void Stop();

  // Whether Deliver sends on the caller's thread (DATA as datagrams).
  bool Direct() const { return direct_; }
  uint64_t SentPackets() const { return sent_packets_.load(std::memory_order_relaxed); }
  uint64_t SentBytes() const { return sent_bytes_.load(std::memory_order_relaxed); }
  uint64_t Dropped() const { return dropped_.load(std::memory_order_relaxed); }

 private:
  // Seals and sends packets as one batch with ctx; drops and counts what did not go.
  void send(const Context& ctx, std::span<const ByteView> packets, session::SendScratch& scratch);
  void queue(std::span<const ByteView> packets);
  void writeLoop();
  // A refusal as too large for the path: lowers the record size (true); any other
  // refusal ends the batch (false).
  bool tooLarge(const Error& err);
  void drop(uint64_t n) { dropped_.fetch_add(n, std::memory_order_relaxed); }

  const std::shared_ptr<session::Session> session_;
  const bool direct_;
  // Ended from the start: a send with it takes only what goes without waiting.
  Context no_wait_;
  std::atomic<bool> failed_{false};  // a send failed for good

  // The stream's way only.
  Chan<Bytes> outbound_{kOutboundQueue};
  Context writer_ctx_;
  CancelFunc stop_writer_;
  std::thread writer_;

  std::atomic<uint64_t> sent_packets_{0}, sent_bytes_{0}, dropped_{0};
};

}  // namespace brisdal::node
