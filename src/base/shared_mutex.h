// SharedMutex: a reader/writer lock, used through std::shared_lock for readers and
// std::unique_lock or std::lock_guard for writers.
//
// Not std::shared_mutex: with mingw-w64 that rests on winpthreads' rwlock, which under a
// loaded machine let a writer in beside a reader (a snapshot of the event ring saw an
// append half made). Windows uses its own slim reader/writer lock; Linux std::shared_mutex.
//
// Thread-safety: every member may be called from any thread. Neither copyable nor movable.
#pragma once

#include <cstddef>

namespace brisdal {

class SharedMutex {
 public:
  SharedMutex();
  ~SharedMutex();
  SharedMutex(const SharedMutex&) = delete;
  SharedMutex& operator=(const SharedMutex&) = delete;

  void lock();
  bool try_lock();
  void unlock();

  void lock_shared();
  bool try_lock_shared();
  void unlock_shared();

 private:
  // Room for the platform's lock (each platform's part checks that it fits).
  alignas(std::max_align_t) unsigned char storage_[64];
};

}  // namespace brisdal
