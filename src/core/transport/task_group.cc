#include "core/transport/task_group.h"

#include <system_error>
#include <utility>

#include "base/errorf.h"

namespace brisdal::transport {

TaskGroup::~TaskGroup() { Wait(); }

Error TaskGroup::Go(std::function<void()> task) {
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::lock_guard<std::mutex> lock(mu_);
  reapLocked();
  try {
    std::thread thread([task = std::move(task), done] {
      task();
      done->store(true);
    });
    tasks_.push_back(Task{std::move(thread), std::move(done)});
  } catch (const std::system_error& e) {
    return Errorf("start task: %s", e.what());
  }
  return Error();
}

void TaskGroup::Wait() {
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    if (!tasks_.empty()) {
      std::list<Task> running;
      running.swap(tasks_);
      joining_ += running.size();
      // Joined without the lock: a running task may still start another one.
      lock.unlock();
      for (Task& task : running) task.thread.join();
      lock.lock();
      joining_ -= running.size();
      joined_.notify_all();
      continue;
    }
    // Tasks another caller took are not over before that caller has joined them.
    if (joining_ == 0) return;
    joined_.wait(lock, [this] { return joining_ == 0 || !tasks_.empty(); });
  }
}

void TaskGroup::reapLocked() {
  // A done task has returned from its function, so joining it does not wait.
  for (auto it = tasks_.begin(); it != tasks_.end();) {
    if (it->done->load()) {
      it->thread.join();
      it = tasks_.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace brisdal::transport
