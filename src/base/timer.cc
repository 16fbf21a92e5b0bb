#include "base/timer.h"

namespace brisdal {

TimerService& TimerService::Get() {
  static TimerService service;
  return service;
}

TimerService::TimerService() : thread_([this] { loop(); }) {}

TimerService::~TimerService() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  thread_.join();
}

TimerService::TimerId TimerService::Schedule(Clock::time_point when, std::function<void()> fn) {
  TimerId id;
  bool earliest;
  {
    std::lock_guard<std::mutex> lock(mu_);
    id = next_id_++;
    auto it = queue_.emplace(Key{when, id}, std::move(fn)).first;
    when_by_id_.emplace(id, when);
    earliest = it == queue_.begin();
  }
  // Only a new earliest timer changes how long the thread must sleep.
  if (earliest) cv_.notify_all();
  return id;
}

void TimerService::Cancel(TimerId id) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = when_by_id_.find(id);
  if (it == when_by_id_.end()) return;
  queue_.erase(Key{it->second, id});
  when_by_id_.erase(it);
}

void TimerService::loop() {
  std::unique_lock<std::mutex> lock(mu_);
  while (!stop_) {
    if (queue_.empty()) {
      cv_.wait(lock);
      continue;
    }
    auto first = queue_.begin();
    // A copy: the entry may be cancelled (and freed) while this thread waits.
    const Clock::time_point due = first->first.first;
    if (Clock::now() < due) {
      cv_.wait_until(lock, due);
      continue;
    }
    std::function<void()> fn = std::move(first->second);
    when_by_id_.erase(first->first.second);
    queue_.erase(first);
    lock.unlock();
    fn();
    fn = nullptr;  // captures are released before the lock is taken again
    lock.lock();
  }
}

}  // namespace brisdal
