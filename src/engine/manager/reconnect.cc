// The bounded reconnect sequence after a loss or a recycle: tear down first, then up
// to three attempts, each after its delay and with a fresh access ticket.
#include "base/errorf.h"
#include "diag/log.h"
#include "engine/manager/connect_attempt.h"
#include "engine/manager/teardown_noise.h"

namespace brisdal::engine {

namespace {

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
  const bool short_lived = connected_at_ && now() - *connected_at_ < timing_.ShortSession;
  short_losses_ = short_lived ? short_losses_ + 1 : 0;
  return 1 + short_losses_;
}

void Manager::runReconnectSequence(uint64_t gen, uint64_t epoch, const std::string& trigger,
                                   const std::string& reason) {
  std::optional<ConnectRequest> req;
  TicketRequester requester;
  int first = 1;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!desired_connected_ || reconnect_gen_ != gen) return;
    if (epoch != 0 && epoch != session_epoch_ && sess_) {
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
    (void)teardownLocked();
  }
  if (!req || !requester || req->DesiredLocationID.empty()) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      reconnect_in_flight_ = false;
      desired_connected_ = false;
      reconnect_attempt_ = 0;
    }
    state_.Fail(isTeardownNoise(reason) ? "session lost; reconnect unavailable" : reason);
    notifyStatus();
    return;
  }

  // The failure when short sessions used up every attempt.
  std::string failure =
      Sprintf("%s; reconnect: %d sessions in a row ended within %ds of Connected", reason,
              first - 1,
              std::chrono::duration_cast<std::chrono::seconds>(timing_.ShortSession).count());
  for (int attempt = first; attempt <= kMaxReconnectAttempts; ++attempt) {
    bool done = false;
    if (!reconnectAttempt(gen, attempt, *req, requester, trigger, reason, failure, done) || done) {
      return;
    }
  }
  {
    std::lock_guard<std::mutex> lock(mu_);
    reconnect_in_flight_ = false;
    reconnect_attempt_ = 0;
    desired_connected_ = false;
  }
  state_.Fail(failure);
  diag::Error("SESSION", "reconnect_exhausted", failure);
  notifyStatus();
}

bool Manager::reconnectAttempt(uint64_t gen, int attempt, const ConnectRequest& stored,
                               const TicketRequester& requester, const std::string& trigger,
                               const std::string& reason, std::string& failure, bool& done) {
  Context ticket_ctx;
  CancelFunc ticket_cancel;
  // Under mu_: whether the sequence is still the live one; if not, it ends here.
  auto stillLiveLocked = [&] {
    if (desired_connected_ && reconnect_gen_ == gen) return true;
    reconnect_in_flight_ = false;
    reconnect_attempt_ = 0;
    return false;
  };
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!stillLiveLocked()) return false;
    reconnect_attempt_ = attempt;
    std::tie(ticket_ctx, ticket_cancel) = WithCancel(Background());
    ticket_cancel_ = ticket_cancel;
  }
  state_.SetDetail(state::State::kReconnecting, reconnectStatusText(attempt));
  diag::InfoFields("STATE", "Reconnecting",
                   {{"attempt", std::to_string(attempt)},
                    {"max", std::to_string(kMaxReconnectAttempts)},
                    {"trigger", trigger}});
  notifyStatus();

  const Error waited = sleep(ticket_ctx, timing_.ReconnectDelays[attempt - 1]);
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (waited) {
      ticket_cancel_ = nullptr;
      reconnect_in_flight_ = false;
      reconnect_attempt_ = 0;
      return false;
    }
    if (!stillLiveLocked()) {
      ticket_cancel();
      ticket_cancel_ = nullptr;
      return false;
    }
  }

  ipc::NeedAccessTicket need;
  need.Env = ipc::Envelope{.Version = ipc::kProtocolVersion,
                           .Type = std::string(ipc::kTypeNeedAccessTicket), .ID = {}};
  need.DesiredLocationID = stored.DesiredLocationID;
  need.Reason = "session_lost_failover";
  need.State = "Reconnecting";
  auto ticket = requester(ticket_ctx, need);
  {
    std::lock_guard<std::mutex> lock(mu_);
    ticket_cancel_ = nullptr;
    if (!stillLiveLocked()) {
      ticket_cancel();
      return false;
    }
  }
  ticket_cancel();
  if (!ticket) {
    failure = reason + "; reconnect ticket: " + ticket.error().Text();
    return true;
  }
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!stillLiveLocked()) return false;
  }
  ConnectRequest req = stored;
  req.AccessTicket = *ticket;
  Error err = connect(Background(), false, std::move(req));
  if (!err || Is(err, kConnectSuperseded) || Is(err, kCanceled)) {
    std::lock_guard<std::mutex> lock(mu_);
    reconnect_in_flight_ = false;
    reconnect_attempt_ = 0;
    done = true;
    return true;
  }
  failure = reason + "; reconnect connect: " + err.Text();
  return true;
}

}  // namespace brisdal::engine
