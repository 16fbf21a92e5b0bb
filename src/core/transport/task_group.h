// The owner of short background tasks that may outlive the call that started them
// (the racing dial's dial and drain tasks): every task runs on its own thread, and the
// group joins it, either once it has finished (when the next task starts) or in Wait
// and the destructor.
//
// Tasks must end by themselves; the group never interrupts one. Errors: Go reports a
// thread that could not be started as "start task: <reason>" (the task then never
// runs). Thread-safety: Go and Wait may be called from any thread, Go also from inside
// a task; Wait and the destructor must not be called from inside a task.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

#include "base/error.h"

namespace brisdal::transport {

class TaskGroup {
 public:
  TaskGroup() = default;
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;
  ~TaskGroup();

  Error Go(std::function<void()> task);
  // Returns once every task started so far, and every task they started, has ended
  // and been joined, also when several callers wait at once.
  void Wait();

 private:
  struct Task {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };

  // Joins the tasks that have finished.
  void reapLocked();

  std::mutex mu_;
  std::list<Task> tasks_;  // guarded by mu_
  size_t joining_ = 0;     // tasks a Wait took and is joining; guarded by mu_
  std::condition_variable joined_;  // signalled whenever a Wait has joined what it took
};

}  // namespace brisdal::transport
