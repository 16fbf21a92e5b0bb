#include "diag/ring.h"

#include <mutex>
#include <shared_mutex>
#include <utility>

#include "diag/sanitize.h"

namespace brisdal::diag {

Ring::Ring() { buf_.reserve(kRingCapacity); }

void Ring::Append(Event event) {
  if (event.Time.IsZero()) event.Time = brisdal::Time::Now();
  event.Component = Sanitize(event.Component);
  event.Event = Sanitize(event.Event);
  event.Message = Sanitize(event.Message);
  appendClean(std::move(event));
}

void Ring::appendClean(Event event) {
  std::unique_lock lock(mu_);
  if (buf_.size() < kRingCapacity) {
    buf_.push_back(std::move(event));
    return;
  }
  // Overwriting the oldest slot instead of shifting every event keeps an append on a
  // full ring as cheap as on an empty one.
  buf_[oldest_] = std::move(event);
  oldest_ = (oldest_ + 1) % kRingCapacity;
}

std::vector<Event> Ring::Snapshot() const {
  std::shared_lock lock(mu_);
  std::vector<Event> out;
  out.reserve(buf_.size());
  out.insert(out.end(), buf_.begin() + static_cast<ptrdiff_t>(oldest_), buf_.end());
  out.insert(out.end(), buf_.begin(), buf_.begin() + static_cast<ptrdiff_t>(oldest_));
  return out;
}

}  // namespace brisdal::diag
