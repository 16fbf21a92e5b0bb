#include "base/worker_pool.h"

#include <algorithm>
#include <system_error>

#include "base/cpus.h"

namespace brisdal {
namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kRecheckCpus = std::chrono::milliseconds(100);
// How long a caller that is done with its share polls for helpers still on their last
// grain before it sleeps: a few grains of records, less than a wake-up costs.
constexpr auto kFinishSpin = std::chrono::microseconds(20);
// How long the polling helper waits for the next batch before it sleeps.
constexpr auto kIdlePoll = std::chrono::microseconds(20);

int64_t nowNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
      .count();
}

inline void cpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

}  // namespace

WorkerPool& WorkerPool::Shared() {
  static WorkerPool pool(std::min(kMaxWorkers, HelpersFor(AllowedCpuCount())));
  return pool;
}

WorkerPool::WorkerPool(size_t workers, std::function<size_t()> cpus)
    : cpus_(cpus ? std::move(cpus) : std::function<size_t()>(AllowedCpuCount)) {
  MutexLock lock(mu_);
  for (size_t i = 0; i < workers; ++i) {
    try {
      threads_.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
      break;  // the pool runs with the workers it has
    }
    ++running_;
  }
}

WorkerPool::~WorkerPool() { Stop(); }

void WorkerPool::Stop() {
  std::vector<std::thread> threads;
  {
    MutexLock lock(mu_);
    stop_ = true;
    running_ = 0;
    threads.swap(threads_);
  }
  helpers_.store(0, std::memory_order_relaxed);
  recheck_at_.store(0, std::memory_order_relaxed);
  wake_.notify_all();
  for (std::thread& t : threads) t.join();
}

size_t WorkerPool::Helpers() {
  const int64_t now = nowNanos();
  if (now >= recheck_at_.load(std::memory_order_relaxed)) {
    recheck_at_.store(now + std::chrono::nanoseconds(kRecheckCpus).count(),
                      std::memory_order_relaxed);
    size_t running = 0;
    {
      MutexLock lock(mu_);
      running = running_;
    }
    helpers_.store(std::min(running, HelpersFor(cpus_())), std::memory_order_relaxed);
  }
  return helpers_.load(std::memory_order_relaxed);
}

void WorkerPool::run(size_t count, size_t grain, ItemFn fn, void* arg) {
  Batch batch{fn, arg, count, grain};
  const size_t grains = (count + grain - 1) / grain;
  const size_t helpers = grains > 1 ? std::min(grains - 1, Helpers()) : 0;
  if (helpers == 0 || !offer(batch, helpers)) {
    for (size_t i = 0; i < count; ++i) fn(arg, i);
    return;
  }
  claimAll(batch);
  finish(batch);
}

// A batch goes to the helpers that are awake (polling for one, or finishing another
// batch, after which they look for the next), at no cost to the caller. With all of
// them asleep, the caller wakes one only for a long batch: a wake-up costs the waker a
// system call (in a virtual machine an exit to the host, about 10 us here) and the
// sleeper some 30 us to arrive, more than a short batch takes alone.
bool WorkerPool::offer(Batch& batch, size_t helpers) {
  const size_t grains = (batch.count + batch.grain - 1) / batch.grain;
  bool wake = false;
  {
    MutexLock lock(mu_);
    if (stop_) return false;
    wake = idle_ == running_;
    if (wake && (idle_ <= signals_ || grains < kWakeGrains)) return false;
    batch.wanted = helpers;
    batch.listed = true;
    batches_.push_back(&batch);
    if (wake) ++signals_;
  }
  posted_.fetch_add(1, std::memory_order_release);
  shared_batches_.fetch_add(1, std::memory_order_relaxed);
  if (wake) wake_.notify_one();
  return true;
}

void WorkerPool::claimAll(Batch& batch) {
  for (;;) {
    const size_t begin = batch.next.fetch_add(batch.grain, std::memory_order_relaxed);
    if (begin >= batch.count) return;
    const size_t end = std::min(batch.count, begin + batch.grain);
    for (size_t i = begin; i < end; ++i) batch.fn(batch.arg, i);
  }
}

void WorkerPool::finish(Batch& batch) {
  {
    MutexLock lock(mu_);
    if (batch.listed) {
      batches_.erase(std::find(batches_.begin(), batches_.end(), &batch));
      batch.listed = false;
    }
    if (batch.active.load(std::memory_order_acquire) == 0) return;
  }
  // Nobody joins any more; the helpers inside are on their last grain. The clock is
  // read once per many turns: reading it costs more than a turn.
  const auto until = Clock::now() + kFinishSpin;
  for (uint32_t turn = 1; batch.active.load(std::memory_order_acquire) != 0; ++turn) {
    if (turn % 64 == 0 && Clock::now() >= until) break;
    cpuRelax();
  }
  if (batch.active.load(std::memory_order_acquire) == 0) return;
  MutexLock lock(mu_);
  batch.waiting = true;
  while (batch.active.load(std::memory_order_acquire) != 0) lock.Wait(left_);
}

void WorkerPool::work() {
  MutexLock lock(mu_);
  while (!stop_) {
    while (Batch* batch = openBatchLocked()) {
      lock.Unlock();
      claimAll(*batch);
      lock.Lock();
      leaveLocked(*batch);
    }
    if (stop_) return;
    // One helper at a time polls a while for the next batch: under load batches come
    // closer together than a sleeping helper takes to wake.
    if (polling_ == 0) {
      ++polling_;
      const uint64_t seen = posted_.load(std::memory_order_acquire);
      lock.Unlock();
      const bool posted = pollForBatch(seen);
      lock.Lock();
      --polling_;
      if (posted) continue;
    }
    ++idle_;
    while (!stop_ && signals_ == 0) lock.Wait(wake_);
    --idle_;
    if (signals_ > 0) --signals_;
  }
}

bool WorkerPool::pollForBatch(uint64_t seen) const {
  const auto until = Clock::now() + kIdlePoll;
  for (uint32_t turn = 1; posted_.load(std::memory_order_acquire) == seen; ++turn) {
    if (turn % 64 == 0 && Clock::now() >= until) return false;
    cpuRelax();
  }
  return true;
}

WorkerPool::Batch* WorkerPool::openBatchLocked() {
  for (auto it = batches_.begin(); it != batches_.end(); ++it) {
    Batch* batch = *it;
    if (batch->next.load(std::memory_order_relaxed) >= batch->count) continue;
    batch->active.fetch_add(1, std::memory_order_relaxed);
    if (++batch->joined >= batch->wanted) {
      batches_.erase(it);
      batch->listed = false;
    }
    return batch;
  }
  return nullptr;
}

void WorkerPool::leaveLocked(Batch& batch) {
  // The caller may return as soon as active reaches 0: nothing of batch is touched after.
  const bool waiting = batch.waiting;
  if (batch.active.fetch_sub(1, std::memory_order_release) == 1 && waiting) left_.notify_all();
}

}  // namespace brisdal
