// Ring: the most recent events in memory, for the user interface's log view.
//
// Holds at most kRingCapacity events; once full, each append drops the oldest. Room for
// all of them is reserved when the ring is created.
//
// Thread-safety: every member may be called from any thread; appends take the write
// lock, snapshots the read lock.
#pragma once

#include <cstddef>
#include <vector>

#include "base/shared_mutex.h"
#include "diag/event.h"

namespace brisdal::diag {

inline constexpr size_t kRingCapacity = 3000;

class Ring {
 public:
  Ring();
  Ring(const Ring&) = delete;
  Ring& operator=(const Ring&) = delete;

  // Stamps an event without a time with the current time, passes component, event name
  // and message through Sanitize, and stores it as the newest.
  void Append(Event event);

  // A copy of the held events, oldest first.
  std::vector<Event> Snapshot() const;

 private:
  friend class Logger;

  // Append for an event that is already stamped and sanitized.
  void appendClean(Event event);

  mutable SharedMutex mu_;
  std::vector<Event> buf_;  // guarded by mu_; circular once full
  size_t oldest_ = 0;       // guarded by mu_; index of the oldest event once full
};

}  // namespace brisdal::diag
