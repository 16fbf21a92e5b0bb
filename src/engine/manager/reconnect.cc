// The bounded reconnect sequence after a loss or a recycle: tear down first, then up
// to three attempts, each after its delay and with a fresh access ticket.
//
// A sequence is identified by the reconnect generation it started with. A user connect
// or disconnect moves the generation on and clears the sequence's flags; from then on
// the old sequence writes nothing (no flag, no state) and stops at its next check.
#include <algorithm>

#include "base/errorf.h"
#include "diag/log.h"
#include "engine/manager/connect_attempt.h"
#include "engine/manager/teardown_noise.h"

namespace brisdal::engine {
namespace {

ipc::NeedAccessTicket ticketRequest(const ConnectRequest& stored) {
  ipc::NeedAccessTicket need;
  need.Env = ipc::Envelope{.Version = ipc::kProtocolVersion,
                           .Type = std::string(ipc::kTypeNeedAccessTicket), .ID = {}};
  need.DesiredLocationID = stored.DesiredLocationID;
  need.Reason = "session_lost_failover";
  need.State = "Reconnecting";
  return need;
}

constexpr std::string_view kTransportLoss = "transport_loss";

}  // namespace

std::string reconnectStatusText(int attempt) {
  return Sprintf("Переподключение… · Попытка %d из %d", attempt, kMaxReconnectAttempts);
}

// A node that breaks every session right after AUTH would be redialled in a tight loop
// of attempts that each succeed: attempt 1 waits for nothing and a commit starts the
// count afresh. So a session the node ended soon after Connected counts as a failed
// attempt: each one in a row starts the next sequence an attempt further on, with its
// longer delay, and the third ends the reconnecting. A session that lived longer, or the
// user's own connect, starts the count afresh; a recycle (the host's network changed)
// is not the node's doing and counts nothing.
int Manager::firstReconnectAttemptLocked(const std::string& trigger) {
  if (trigger != kTransportLoss) return 1;
  const bool short_lived = live_ && live_->ConnectedAt &&
                           now() - *live_->ConnectedAt < timing_.ShortSession;
  short_losses_ = short_lived ? short_losses_ + 1 : 0;
  return 1 + short_losses_;
}

bool Manager::liveLocked(uint64_t gen) const {
  return desired_connected_ && reconnect_gen_ == gen;
}

Manager::ReconnectStep Manager::endSequenceLocked(uint64_t gen) {
  if (reconnect_gen_ == gen) {
    reconnect_in_flight_ = false;
    reconnect_attempt_ = 0;
    ticket_cancel_ = nullptr;
  }
  return ReconnectStep{.ended = true};
}

bool Manager::failSequence(uint64_t gen, const std::string& text) {
  {
    MutexLock lock(mu_);
    if (!liveLocked(gen)) return false;
    (void)endSequenceLocked(gen);
    desired_connected_ = false;
    state_.Fail(text);
  }
  notifyStatus();
  return true;
}

void Manager::runReconnectSequence(uint64_t gen, uint64_t epoch, const std::string& trigger,
                                   const std::string& reason) {
  std::optional<ConnectRequest> req;
  TicketRequester requester;
  std::unique_ptr<Connection> old;
  int first = 1;
  {
    MutexLock lock(mu_);
    if (!liveLocked(gen)) return;
    if (epoch != 0 && epoch != session_epoch_ && live_ && live_->Session) {
      diag::Info("TEARDOWN", "stale_session_loss",
                 Sprintf("skip recycle epoch=%d current=%d", epoch, session_epoch_));
      return;
    }
    if (reconnect_in_flight_) return;
    reconnect_in_flight_ = true;
    req = last_connect_;
    requester = request_ticket_;
    first = firstReconnectAttemptLocked(trigger);
    diag::Info("TEARDOWN", "trigger", trigger);
    old = takeConnectionLocked();
    lost_in_sequence_.reset();
    // With the connection gone the state says so at once, not at the first attempt.
    reconnect_attempt_ = std::min(first, kMaxReconnectAttempts);
    state_.SetDetail(state::State::kReconnecting, reconnectStatusText(reconnect_attempt_));
  }
  (void)teardown(std::move(old));
  if (!req || !requester || req->DesiredLocationID.empty()) {
    (void)failSequence(gen,
                       isTeardownNoise(reason) ? "session lost; reconnect unavailable" : reason);
    return;
  }

  // The failure when short sessions used up every attempt.
  std::string failure =
      Sprintf("%s; reconnect: %d sessions in a row ended within %ds of Connected", reason,
              first - 1,
              std::chrono::duration_cast<std::chrono::seconds>(timing_.ShortSession).count());
  for (int attempt = first; attempt <= kMaxReconnectAttempts; ++attempt) {
    ReconnectStep step = reconnectAttempt(gen, attempt, *req, requester, trigger, reason);
    if (step.ended) return;
    failure = std::move(step.failure);
  }
  if (failSequence(gen, failure)) diag::Error("SESSION", "reconnect_exhausted", failure);
}

Manager::ReconnectStep Manager::reconnectAttempt(uint64_t gen, int attempt,
                                                 const ConnectRequest& stored,
                                                 const TicketRequester& requester,
                                                 const std::string& trigger,
                                                 const std::string& reason) {
  Context ticket_ctx;
  CancelFunc ticket_cancel;
  {
    MutexLock lock(mu_);
    if (!liveLocked(gen)) return endSequenceLocked(gen);
    reconnect_attempt_ = attempt;
    std::tie(ticket_ctx, ticket_cancel) = WithCancel(Background());
    ticket_cancel_ = ticket_cancel;
    state_.SetDetail(state::State::kReconnecting, reconnectStatusText(attempt));
  }
  diag::InfoFields("STATE", "Reconnecting",
                   {{"attempt", std::to_string(attempt)},
                    {"max", std::to_string(kMaxReconnectAttempts)},
                    {"trigger", trigger}});
  notifyStatus();

  const Error waited = sleep(ticket_ctx, timing_.ReconnectDelays[attempt - 1]);
  {
    MutexLock lock(mu_);
    if (waited || !liveLocked(gen)) {
      ticket_cancel();
      return endSequenceLocked(gen);
    }
  }
  auto ticket = requester(ticket_ctx, ticketRequest(stored));
  ticket_cancel();
  {
    MutexLock lock(mu_);
    if (!liveLocked(gen)) return endSequenceLocked(gen);
    ticket_cancel_ = nullptr;
  }
  if (!ticket) {
    return ReconnectStep{.failure = reason + "; reconnect ticket: " + ticket.error().Text()};
  }

  ConnectRequest req = stored;
  req.AccessTicket = *ticket;
  Error err = Connect(Background(), false, std::move(req));
  if (!err || Is(err, kConnectSuperseded) || Is(err, kCanceled)) {
    MutexLock lock(mu_);
    auto lost = std::exchange(lost_in_sequence_, std::nullopt);
    if (!err && lost && lost->first == gen && liveLocked(gen)) {
      return ReconnectStep{.failure = reason + "; reconnect connect: " + lost->second};
    }
    return endSequenceLocked(gen);
  }
  return ReconnectStep{.failure = reason + "; reconnect connect: " + err.Text()};
}

}  // namespace brisdal::engine
