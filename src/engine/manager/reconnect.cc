// The bounded reconnect sequence after a loss or a recycle: tear down first, then up
// to three attempts, each after its delay and with a fresh access ticket.
//
// A sequence is identified by the reconnect generation it started with. A user connect
// or disconnect moves the generation on and clears the sequence's flags; from then on
// the old sequence writes nothing (no flag, no state) and stops at its next check.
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

}  // namespace

std::string reconnectStatusText(int attempt) {
  return Sprintf("Переподключение… · Попытка %d из %d", attempt, kMaxReconnectAttempts);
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
    diag::Info("TEARDOWN", "trigger", trigger);
    old = takeConnectionLocked();
    // With the connection gone the state says so at once, not at the first attempt.
    reconnect_attempt_ = 1;
    state_.SetDetail(state::State::kReconnecting, reconnectStatusText(1));
  }
  (void)teardown(std::move(old));
  if (!req || !requester || req->DesiredLocationID.empty()) {
    (void)failSequence(gen,
                       isTeardownNoise(reason) ? "session lost; reconnect unavailable" : reason);
    return;
  }

  std::string failure;
  for (int attempt = 1; attempt <= kMaxReconnectAttempts; ++attempt) {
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
  if (!ticket) return ReconnectStep{.failure = reason + "; reconnect ticket: " + ticket.error().Text()};

  ConnectRequest req = stored;
  req.AccessTicket = *ticket;
  Error err = Connect(Background(), false, std::move(req));
  if (!err || Is(err, kConnectSuperseded) || Is(err, kCanceled)) {
    MutexLock lock(mu_);
    return endSequenceLocked(gen);
  }
  return ReconnectStep{.failure = reason + "; reconnect connect: " + err.Text()};
}

}  // namespace brisdal::engine
