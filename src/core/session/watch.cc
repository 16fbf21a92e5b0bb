// The liveness watch of a read loop: a watchdog beside the loop that probes a silent
// peer and ends the loop once the peer has not answered for the bound (liveness.h).
#include "core/session/session.h"
#include "core/transport/task_group.h"

namespace brisdal::session {

// The loop runs under a child token that the watchdog cancels when the peer is lost;
// the watchdog's verdict then replaces the cancellation the loop reports.
Error Session::readWatched(const Context& ctx, transport::Conn& conn,
                           transport::DatagramConn* datagrams) {
  auto [watched, stop] = WithCancel(ctx);
  Error lost;
  Error ended;
  {
    transport::TaskGroup watchdog;  // joined before lost is read
    if (Error started = watchdog.Go([&, token = watched, stop = stop] {
          lost = watchLiveness(token);
          if (lost) stop();
        })) {
      stop();
      return started;
    }
    ended = readCarriers(watched, conn, datagrams);
    stop();
  }
  return lost ? lost : ended;
}

Error Session::watchLiveness(const Context& ctx) {
  Duration tick;
  {
    MutexLock lock(mu_);
    tick = liveness_->Tick();
  }
  while (!ctx.WaitFor(tick)) {
    bool probe = false;
    {
      MutexLock lock(mu_);
      if (!CanSendData(state_)) continue;
      const Liveness::Verdict verdict = liveness_->Check(Clock::now());
      if (verdict == Liveness::Verdict::kLost) return liveness_->LostError();
      probe = verdict == Liveness::Verdict::kProbe && !probe_in_flight_;
      if (probe) probe_in_flight_ = true;
    }
    if (probe) sendProbe();
  }
  return Error();
}

// The probe goes out beside the watchdog, which must keep its time even when a write
// waits (a full stream, a dead path); one probe at a time, given up only when the
// session closes. An unanswered or unsent probe is no verdict of its own: the checks
// that follow look at what came back.
void Session::sendProbe() {
  Error started = goTask([this] {
    (void)sendEncrypted(closed_, control::MessageType::kPing, ByteView(), true);
    MutexLock lock(mu_);
    probe_in_flight_ = false;
  });
  if (started) {
    MutexLock lock(mu_);
    probe_in_flight_ = false;
  }
}

}  // namespace brisdal::session
