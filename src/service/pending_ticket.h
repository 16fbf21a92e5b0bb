// PendingTicket: the ticket request the service is waiting on, so that every status
// snapshot carries it. The need_access_ticket line is pushed once, and a full 64-line
// queue or a user interface that reconnects loses it while the reconnect attempt waits
// up to 120 s; a status is asked for again and again.
//
// Thread-safety: every member may be called from any thread.
#pragma once

#include <optional>
#include <string>

#include "base/mutex.h"
#include "ipc/messages.h"

namespace brisdal::service {

class PendingTicket {
 public:
  void Set(ipc::PendingTicketRequest request) EXCLUDES(mu_) {
    MutexLock lock(mu_);
    request_ = std::move(request);
  }
  // Forgets the request, unless a newer one has taken its place.
  void Clear(const std::string& request_id) EXCLUDES(mu_) {
    MutexLock lock(mu_);
    if (request_ && request_->RequestID == request_id) request_.reset();
  }
  std::optional<ipc::PendingTicketRequest> Get() const EXCLUDES(mu_) {
    MutexLock lock(mu_);
    return request_;
  }

 private:
  mutable Mutex mu_;
  std::optional<ipc::PendingTicketRequest> request_ GUARDED_BY(mu_);
};

}  // namespace brisdal::service
