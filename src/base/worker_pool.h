// WorkerPool: a few threads that run the items of one batch beside the thread that has
// the batch (fork-join), so that a batch of independent work (sealing or opening the
// records of one burst) takes more than one core and returns as soon as it is all done.
//
// ForEach hands out the items a grain at a time to whoever asks next: the caller first,
// then every helper that woke for the batch. Helpers cost one wake-up each per batch,
// never one per item, and a helper that wakes late finds less or nothing left, so a
// batch never waits for a helper to start. A batch takes as many helpers as are idle
// (up to what it may use); with none idle, or with a single grain, the caller runs it
// alone and nothing is woken. How many a batch may use follows the CPUs the process may
// run on, re-read every 100 ms (a process pinned after start sees it): none on 3 CPUs or
// fewer, where the process's own threads (transport, pumps, read loops) already fill
// them, then one per two CPUs beyond the first two, never more than the pool's workers.
//
// Errors: none. A worker thread that cannot be made leaves the pool with fewer.
// Thread-safety: ForEach may be called from any number of threads at once (batches
// share the workers); Stop from any thread, but not from inside an item.
// Ownership: the pool owns its threads; Stop (or the destructor) joins them once each
// has finished the batch it is in. A ForEach during or after Stop still runs every
// item, on its caller's thread. Items must not call ForEach of the same pool.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <thread>
#include <utility>
#include <vector>

#include "base/mutex.h"

namespace brisdal {

class WorkerPool {
 public:
  // Workers of the process's pool, at most.
  static constexpr size_t kMaxWorkers = 3;

  // The process's pool: made on first use with a worker for each helper its CPUs allow
  // then (at most kMaxWorkers); stopped and joined at process exit, so batches must not
  // come from static destructors that run after that.
  static WorkerPool& Shared();

  // The helpers a batch may take with this many CPUs allowed, before the pool's size.
  static size_t HelpersFor(size_t cpus) { return cpus >= 4 ? cpus / 2 - 1 : 0; }

  // workers threads; cpus says how many CPUs the process may run on now.
  explicit WorkerPool(size_t workers, std::function<size_t()> cpus = nullptr);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Calls item(i) once for every i in [0, count), grain items at a time, on the calling
  // thread and on helpers; returns once every call has returned. Items of one batch run
  // in no particular order and at the same time: each must touch only its own data.
  template <class Item>
  void ForEach(size_t count, size_t grain, Item&& item) {
    run(count, grain == 0 ? 1 : grain, &callItem<std::remove_reference_t<Item>>,
        static_cast<void*>(&item));
  }

  // Helpers a batch may take now (the CPU rule above, capped by the workers running).
  size_t Helpers();
  // Batches that had at least one helper woken for them, since the pool was made.
  uint64_t SharedBatches() const { return shared_batches_.load(std::memory_order_relaxed); }

  // Ends the workers once their current batch is done and joins them. Safe to repeat.
  void Stop();

 private:
  using ItemFn = void (*)(void* arg, size_t index);
  // One ForEach in flight; lives on its caller's stack.
  struct Batch {
    ItemFn fn;
    void* arg;
    size_t count;
    size_t grain;
    std::atomic<size_t> next{0};    // the first item nobody has claimed
    std::atomic<size_t> active{0};  // helpers inside; changed under mu_
    size_t wanted = 0;              // helpers woken for it
    size_t joined = 0;              // helpers that came (guarded by mu_)
    bool listed = false;            // in batches_, open to helpers (guarded by mu_)
    bool waiting = false;           // the caller sleeps until active is 0 (guarded by mu_)
  };

  template <class Item>
  static void callItem(void* arg, size_t index) {
    (*static_cast<Item*>(arg))(index);
  }

  void run(size_t count, size_t grain, ItemFn fn, void* arg);
  // Offers batch to idle workers; false when none was woken.
  bool offer(Batch& batch, size_t helpers);
  static void claimAll(Batch& batch);
  // Closes batch to helpers and waits until none is inside.
  void finish(Batch& batch);
  void work();
  // Spins until a batch is posted after seen (true) or the poll time is over.
  bool pollForBatch(uint64_t seen) const;
  Batch* openBatchLocked() REQUIRES(mu_);
  void leaveLocked(Batch& batch) REQUIRES(mu_);

  const std::function<size_t()> cpus_;
  // Helpers() as last computed, and when to compute it again (steady clock, ns).
  std::atomic<size_t> helpers_{0};
  std::atomic<int64_t> recheck_at_{0};
  std::atomic<uint64_t> shared_batches_{0};
  std::atomic<uint64_t> posted_{0};  // batches offered so far: what a polling helper watches

  Mutex mu_;
  std::condition_variable wake_;  // workers wait for signals_
  std::condition_variable left_;  // a waiting caller waits for its batch's helpers
  bool stop_ GUARDED_BY(mu_) = false;
  size_t idle_ GUARDED_BY(mu_) = 0;     // workers asleep
  size_t signals_ GUARDED_BY(mu_) = 0;  // wake-ups sent and not yet taken
  size_t polling_ GUARDED_BY(mu_) = 0;  // workers polling for a batch (one at most)
  size_t running_ GUARDED_BY(mu_) = 0;  // workers started and not stopped
  std::vector<Batch*> batches_ GUARDED_BY(mu_);
  std::vector<std::thread> threads_ GUARDED_BY(mu_);
};

}  // namespace brisdal
