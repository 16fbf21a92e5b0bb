#include "ticketbroker/broker.h"

#include <utility>
#include <variant>
#include <vector>

#include "base/chan.h"
#include "base/encoding.h"
#include "base/errorf.h"
#include "base/random.h"
#include "base/select.h"

namespace brisdal::ticketbroker {

const brisdal::Error kErrCanceled = brisdal::Error::New("ticketbroker: canceled");
const brisdal::Error kErrTimeout =
    brisdal::Error::New("ticketbroker: timeout waiting for access ticket");
const brisdal::Error kErrNoWaiter = brisdal::Error::New("ticketbroker: no waiter for request_id");
const brisdal::Error kErrWrongRequestID = brisdal::Error::New("ticketbroker: wrong request_id");

// One pending request. It becomes done once, by a ticket or by cancellation, whichever
// comes first; ready is closed at that moment and wakes the waiting task.
class Broker::Waiter {
 public:
  // Both do nothing when the request is already done. Provide tells whether the request
  // was answered rather than cancelled (a second ticket changes nothing but is no error);
  // MarkCanceled tells whether it was the one that finished the request.
  bool Provide(std::string ticket) {
    finish(std::move(ticket), false);
    std::lock_guard lock(mu_);
    return !canceled_;
  }
  bool MarkCanceled() { return finish({}, true); }

  // Answered with a ticket that its Wait has still to hand over.
  bool HoldsTicket() {
    std::lock_guard lock(mu_);
    return done_ && !canceled_ && !ticket_.empty();
  }

  // ready is closed once the request is done.
  Chan<std::monostate>& Ready() { return ready_; }

  // The ticket, or kErrCanceled when the request was cancelled or the ticket is empty.
  Result<std::string> Outcome() {
    std::lock_guard lock(mu_);
    if (canceled_ || ticket_.empty()) return Fail(kErrCanceled);
    return ticket_;
  }

 private:
  bool finish(std::string ticket, bool canceled) {
    {
      std::lock_guard lock(mu_);
      if (done_) return false;
      done_ = true;
      canceled_ = canceled;
      ticket_ = std::move(ticket);
    }
    ready_.Close();
    return true;
  }

  std::mutex mu_;
  std::string ticket_;     // guarded by mu_
  bool done_ = false;      // guarded by mu_
  bool canceled_ = false;  // guarded by mu_
  Chan<std::monostate> ready_{1};  // only ever closed
};

namespace {

Result<std::string> newRequestID() {
  Result<Bytes> raw = RandomBytes(16);
  if (!raw) return Fail(Errorf("ticketbroker: %w", raw.error()));
  return HexEncode(*raw);
}

}  // namespace

Result<Request> Broker::Begin(std::string location_id, std::string reason, std::string state) {
  Result<std::string> id = newRequestID();
  if (!id) return Fail(id.error());
  {
    std::lock_guard lock(mu_);
    waiters_.emplace(*id, std::make_shared<Waiter>());
  }
  return Request{std::move(*id), std::move(location_id), std::move(reason), std::move(state)};
}

Result<std::string> Broker::Wait(const Context& ctx, std::chrono::steady_clock::duration limit,
                                 const Request& request) {
  std::shared_ptr<Waiter> waiter = find(request.RequestID);
  if (!waiter) return Fail(kErrNoWaiter);

  auto [limited, stop_timer] = WithTimeout(ctx, limit);
  Result<size_t> woken = Select(limited, Recv(&waiter->Ready(), [](auto) {}));
  stop_timer();
  const bool ended_by_wait = !woken && waiter->MarkCanceled();
  forget(request.RequestID, waiter);
  // Whatever finished the request first decides the outcome, so a ticket whose Provide
  // has reported success is not dropped by a timer firing a moment later.
  if (!ended_by_wait) return waiter->Outcome();
  // The caller's context ending counts as a cancellation even when it ended by its own
  // deadline; only our limit is a timeout.
  return Fail(ctx.Done() ? kErrCanceled : kErrTimeout);
}

brisdal::Error Broker::Provide(std::string_view request_id, std::string ticket) {
  if (request_id.empty()) return kErrWrongRequestID;
  std::shared_ptr<Waiter> waiter = find(std::string(request_id));
  if (!waiter) return kErrNoWaiter;
  // A request that a timeout or CancelAll ended a moment ago drops the ticket: the user
  // interface must not be told it was taken.
  if (!waiter->Provide(std::move(ticket))) return kErrNoWaiter;
  return {};
}

void Broker::CancelAll() {
  std::lock_guard lock(mu_);
  for (auto it = waiters_.begin(); it != waiters_.end();) {
    // A request already answered stays for its Wait: its Provide has reported success.
    const bool keep = !it->second->MarkCanceled() && it->second->HoldsTicket();
    it = keep ? std::next(it) : waiters_.erase(it);
  }
}

std::shared_ptr<Broker::Waiter> Broker::find(const std::string& request_id) {
  std::lock_guard lock(mu_);
  auto it = waiters_.find(request_id);
  return it == waiters_.end() ? nullptr : it->second;
}

void Broker::forget(const std::string& request_id, const std::shared_ptr<Waiter>& waiter) {
  std::lock_guard lock(mu_);
  auto it = waiters_.find(request_id);
  if (it != waiters_.end() && it->second == waiter) waiters_.erase(it);
}

}  // namespace brisdal::ticketbroker
