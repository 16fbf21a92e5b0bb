// Broker: pairs a request for a fresh access ticket with the answer the user interface
// sends later over the control channel.
//
// The reconnect path calls Begin, pushes the request to the user interface, then blocks
// in Wait; a control-channel handler calls Provide with the request id and the ticket
// (possibly before Wait has started). CancelAll ends every pending request, on a user
// disconnect and at service stop. One Broker exists per service runtime.
//
// Errors (sentinels, testable with Is):
//   kErrCanceled        "ticketbroker: canceled"  (CancelAll, the caller's context, or an
//                       empty ticket)
//   kErrTimeout         "ticketbroker: timeout waiting for access ticket"
//   kErrNoWaiter        "ticketbroker: no waiter for request_id"  (never begun, or over)
//   kErrWrongRequestID  "ticketbroker: wrong request_id"  (empty id)
// Begin fails only when the random source does: "ticketbroker: %w" around its error.
//
// Thread-safety: every member may be called from any thread. The table lock is never held
// while waiting; CancelAll takes a request's own lock under it (never the other way round).
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"

namespace brisdal::ticketbroker {

extern const brisdal::Error kErrCanceled;
extern const brisdal::Error kErrTimeout;
extern const brisdal::Error kErrNoWaiter;
extern const brisdal::Error kErrWrongRequestID;

// How long the service lets a reconnect wait for the user interface's ticket.
inline constexpr std::chrono::seconds kTicketWaitLimit{120};

// One pending request, as pushed to the user interface.
struct Request {
  std::string RequestID;  // 32 lower-case hex digits from the CSPRNG
  std::string LocationID;
  std::string Reason;
  std::string State;  // display name of the client state
};

class Broker {
 public:
  Broker() = default;
  Broker(const Broker&) = delete;
  Broker& operator=(const Broker&) = delete;

  // Registers a new request with a fresh id; the three texts are returned unchanged.
  Result<Request> Begin(std::string location_id, std::string reason, std::string state);

  // Waits up to limit for the request's ticket, or until ctx ends. The request is over
  // afterwards, whatever the outcome.
  Result<std::string> Wait(const Context& ctx, std::chrono::steady_clock::duration limit,
                           const Request& request);

  // Hands a ticket to a pending request. The first of Provide and cancellation wins; a
  // later Provide for a still registered request succeeds and changes nothing. Success
  // means the request's Wait returns this ticket; a request that a timeout or CancelAll
  // has ended gives kErrNoWaiter.
  brisdal::Error Provide(std::string_view request_id, std::string ticket);

  // Ends every pending request; their Wait calls return kErrCanceled. A request already
  // answered keeps its ticket for its Wait.
  void CancelAll();

 private:
  class Waiter;

  std::shared_ptr<Waiter> find(const std::string& request_id);
  void forget(const std::string& request_id, const std::shared_ptr<Waiter>& waiter);

  std::mutex mu_;
  std::map<std::string, std::shared_ptr<Waiter>> waiters_;  // guarded by mu_
};

}  // namespace brisdal::ticketbroker
