// Mutex and MutexLock: a lock the compiler can check. Fields a Mutex guards are marked
// GUARDED_BY(mu_), functions that expect it held REQUIRES(mu_) (and end in "Locked"),
// functions that take it themselves EXCLUDES(mu_); clang's -Wthread-safety then rejects
// a guarded field touched without its lock, and a Locked function called without it.
// GCC ignores the marks.
//
// Thread-safety: every member may be called from any thread. Neither copyable nor
// movable. A MutexLock belongs to the thread that made it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#if defined(__clang__)
#define BRISDAL_TSA(x) __attribute__((x))
#else
#define BRISDAL_TSA(x)
#endif

#define CAPABILITY(name) BRISDAL_TSA(capability(name))
#define SCOPED_CAPABILITY BRISDAL_TSA(scoped_lockable)
#define GUARDED_BY(mu) BRISDAL_TSA(guarded_by(mu))
#define PT_GUARDED_BY(mu) BRISDAL_TSA(pt_guarded_by(mu))
#define ACQUIRED_BEFORE(...) BRISDAL_TSA(acquired_before(__VA_ARGS__))
#define ACQUIRED_AFTER(...) BRISDAL_TSA(acquired_after(__VA_ARGS__))
#define REQUIRES(...) BRISDAL_TSA(requires_capability(__VA_ARGS__))
#define ACQUIRE(...) BRISDAL_TSA(acquire_capability(__VA_ARGS__))
#define RELEASE(...) BRISDAL_TSA(release_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) BRISDAL_TSA(try_acquire_capability(__VA_ARGS__))
#define EXCLUDES(...) BRISDAL_TSA(locks_excluded(__VA_ARGS__))
#define ASSERT_CAPABILITY(x) BRISDAL_TSA(assert_capability(x))
#define RETURN_CAPABILITY(x) BRISDAL_TSA(lock_returned(x))
#define NO_THREAD_SAFETY_ANALYSIS BRISDAL_TSA(no_thread_safety_analysis)

namespace brisdal {

class CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void Lock() ACQUIRE() { mu_.lock(); }
  void Unlock() RELEASE() { mu_.unlock(); }
  bool TryLock() TRY_ACQUIRE(true) { return mu_.try_lock(); }

 private:
  friend class MutexLock;
  std::mutex mu_;
};

// Holds a Mutex from construction to destruction, or to an early Unlock. Waits on a
// condition variable release the lock while they wait and hold it again on return.
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mu) ACQUIRE(mu) : lock_(mu.mu_) {}
  ~MutexLock() RELEASE() = default;
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  // Lets go before the end of the scope; Lock takes it again.
  void Unlock() RELEASE() { lock_.unlock(); }
  void Lock() ACQUIRE() { lock_.lock(); }

  // One wait; as with any condition variable, the caller re-checks its condition.
  void Wait(std::condition_variable& cv) { cv.wait(lock_); }
  // One wait until the deadline; false once it has passed.
  template <class Clock, class Dur>
  bool WaitUntil(std::condition_variable& cv, std::chrono::time_point<Clock, Dur> deadline) {
    return cv.wait_until(lock_, deadline) == std::cv_status::no_timeout;
  }

 private:
  std::unique_lock<std::mutex> lock_;
};

}  // namespace brisdal
