#include "core/session/liveness.h"

#include <algorithm>

#include "base/errorf.h"
#include "core/session/errors.h"

namespace brisdal::session {
namespace {

constexpr int kTicksPerBound = 20;

// "10s", or "250ms" for a bound that is no whole number of seconds (tests).
std::string boundText(Liveness::Duration bound) {
  using std::chrono::duration_cast;
  const auto ms = duration_cast<std::chrono::milliseconds>(bound).count();
  return ms % 1000 == 0 ? std::to_string(ms / 1000) + "s" : std::to_string(ms) + "ms";
}

}  // namespace

Liveness::Liveness(Duration bound, std::string peer)
    : bound_(bound),
      tick_(std::max(bound / kTicksPerBound, Duration(1))),
      peer_(std::move(peer)) {}

std::optional<Liveness::Clock::time_point> Liveness::earliestWait() const {
  if (!waiting_since_) return datagram_waiting_since_;
  if (!datagram_waiting_since_) return waiting_since_;
  return std::min(*waiting_since_, *datagram_waiting_since_);
}

Liveness::Verdict Liveness::Check(Clock::time_point now) {
  if (waiting_since_ && now - *waiting_since_ >= bound_) {
    lost_ = Errorf("%w from %s in %s", kNoAnswer, peer_, boundText(bound_));
    return Verdict::kLost;
  }
  if (datagram_waiting_since_ && now - *datagram_waiting_since_ >= bound_) {
    lost_ = Errorf("%w from %s over datagrams in %s", kNoAnswer, peer_, boundText(bound_));
    return Verdict::kLost;
  }
  const auto waiting = earliestWait();
  if (!waiting || now - *waiting < tick_) return Verdict::kFine;
  if (last_probe_ && now - *last_probe_ < tick_) return Verdict::kFine;
  last_probe_ = now;
  return Verdict::kProbe;
}

}  // namespace brisdal::session
