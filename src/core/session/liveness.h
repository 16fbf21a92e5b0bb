// Liveness: whether the peer still answers. A session that has sent something (DATA,
// a PING, any record) and has had nothing authenticated back for Bound has lost its
// peer: a dead node, a cut path or a carrier that swallows what we send. Writes into a
// transport's buffers succeed long after that, so only what comes back tells.
//
// While records go out and none come back, Check asks for a probe every Tick (a PING,
// which a live peer answers at once), so that one-way traffic proves the path without
// waiting for the next keepalive. When DATA travels as datagrams the datagram carrier
// is watched on its own as well: the stream can stay healthy while every datagram is
// lost, and only an authenticated datagram (the answer to a probe sent as one, or the
// peer's own DATA) proves that carrier.
//
// A datagram carrier that stays silent ends the session; DATA is not moved to the
// stream instead. The node chooses the carrier of the DATA it sends us and the wire
// has no message to ask it to change, so a fallback would mend one direction at best;
// QUIC carries datagrams and stream frames in the same UDP packets, so no path loses
// the one and keeps the other, and a node that does is broken. Ending the session runs
// the reconnect (a fresh dial, failover to another node) and tells the user why, where
// a fallback would hide the fault behind a slower tunnel.
//
// A loss burst shorter than Bound, an idle
// tunnel (nothing sent, nothing awaited) and a busy one (answers keep coming) never
// count as loss.
//
// Time is passed in, never read here, so tests drive it. The error texts: "session:
// no answer from %s in %s" and "session: no answer from %s over datagrams in %s" (the
// peer's role, the bound), both wrapping kNoAnswer.
//
// Thread-safety: none of its own; the session calls it under its lock.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "base/error.h"

namespace brisdal::session {

class Liveness {
 public:
  using Clock = std::chrono::steady_clock;
  using Duration = std::chrono::nanoseconds;

  enum class Verdict { kFine, kProbe, kLost };

  // bound: at least 1 ns. peer: the other side's role as the texts name it.
  Liveness(Duration bound, std::string peer);

  // How often Check should run: a twentieth of the bound.
  Duration Tick() const { return tick_; }

  // A record goes out; on_datagram: on the datagram carrier. Reads the clock only when
  // this send starts a wait, not for every record of a busy tunnel.
  template <class Now>
  void Sent(bool on_datagram, Now&& now) {
    if (!waiting_since_) waiting_since_ = now();
    if (on_datagram && !datagram_waiting_since_) datagram_waiting_since_ = now();
  }
  // An authenticated, fresh record arrived; on_datagram: as a datagram.
  void Received(bool on_datagram) {
    waiting_since_.reset();
    if (on_datagram) datagram_waiting_since_.reset();
  }

  // kProbe: send a probe now (on the carrier DATA takes); kLost: LostError() says why.
  Verdict Check(Clock::time_point now);
  const Error& LostError() const { return lost_; }

 private:
  std::optional<Clock::time_point> earliestWait() const;

  const Duration bound_;
  const Duration tick_;
  const std::string peer_;
  std::optional<Clock::time_point> waiting_since_;           // first send since an answer
  std::optional<Clock::time_point> datagram_waiting_since_;  // ... as a datagram
  std::optional<Clock::time_point> last_probe_;
  Error lost_;
};

}  // namespace brisdal::session
