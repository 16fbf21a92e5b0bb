#include "base/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace brisdal {
namespace {

using namespace std::chrono_literals;

// A machine with this many CPUs, whatever the test runs on.
std::function<size_t()> cpus(size_t n) {
  return [n] { return n; };
}

// The threads that ran a batch's items.
class Runners {
 public:
  void Note() {
    std::lock_guard<std::mutex> lock(mu_);
    ids_.insert(std::this_thread::get_id());
  }
  size_t Count() {
    std::lock_guard<std::mutex> lock(mu_);
    return ids_.size();
  }
  bool OnlyCaller() {
    std::lock_guard<std::mutex> lock(mu_);
    return ids_.size() == 1 && *ids_.begin() == std::this_thread::get_id();
  }

 private:
  std::mutex mu_;
  std::set<std::thread::id> ids_;
};

TEST(WorkerPool, HelpersForTheAllowedCpus) {
  const struct {
    size_t cpus;
    size_t helpers;
  } cases[] = {{1, 0}, {2, 0}, {3, 0}, {4, 1}, {5, 1}, {6, 2}, {8, 3}, {15, 6}};
  for (const auto& c : cases) EXPECT_EQ(WorkerPool::HelpersFor(c.cpus), c.helpers) << c.cpus;
}

TEST(WorkerPool, EveryItemRunsOnceOnWhateverHelpsOrOnTheCallerAlone) {
  const struct {
    const char* name;
    size_t workers;
    size_t cpus;
    size_t count;
    size_t grain;
    bool callerAlone;  // nothing may be handed to a helper
  } cases[] = {
      {"no workers", 0, 16, 100, 4, true},
      {"two CPUs", 3, 2, 100, 4, true},
      {"one grain", 3, 16, 4, 4, true},
      {"nothing", 3, 16, 0, 4, true},
      {"a grain and a bit", 3, 16, 5, 4, false},
      {"grain 0 as 1", 3, 16, 64, 0, false},
      {"many small grains", 3, 16, 1000, 1, false},
      {"more grains than helpers", 2, 16, 256, 8, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WorkerPool pool(c.workers, cpus(c.cpus));
    std::vector<std::atomic<int>> runs(c.count);
    Runners runners;
    pool.ForEach(c.count, c.grain, [&](size_t i) {
      runs[i].fetch_add(1);
      runners.Note();
    });
    for (size_t i = 0; i < c.count; ++i) ASSERT_EQ(runs[i].load(), 1) << i;
    if (c.callerAlone) {
      EXPECT_EQ(pool.SharedBatches(), 0u);
      if (c.count > 0) {
        EXPECT_TRUE(runners.OnlyCaller());
      }
    }
  }
}

// Items long enough that woken helpers arrive before the caller is through. Workers
// that have not reached their first wait yet are not idle: a batch then goes without
// them, so the first batches may run on the caller alone.
TEST(WorkerPool, HelpersTakeAShareOfALongBatch) {
  WorkerPool pool(3, cpus(16));
  size_t threads = 0;
  for (int attempt = 0; attempt < 100 && threads < 2; ++attempt) {
    Runners runners;
    pool.ForEach(16, 1, [&](size_t) {
      runners.Note();
      std::this_thread::sleep_for(1ms);
    });
    threads = runners.Count();
  }
  EXPECT_GT(threads, 1u);
  EXPECT_GE(pool.SharedBatches(), 1u);
}

// Pinned after start: the pool sees the change at its next look and stops waking anyone.
TEST(WorkerPool, APinnedProcessRunsBatchesOnTheCaller) {
  std::atomic<size_t> allowed{16};
  WorkerPool pool(3, [&] { return allowed.load(); });
  EXPECT_EQ(pool.Helpers(), 3u);
  allowed = 2;
  EXPECT_EQ(pool.Helpers(), 3u);  // not asked again yet
  std::this_thread::sleep_for(150ms);
  EXPECT_EQ(pool.Helpers(), 0u);
  Runners runners;
  pool.ForEach(64, 1, [&](size_t) { runners.Note(); });
  EXPECT_TRUE(runners.OnlyCaller());
  allowed = 6;
  std::this_thread::sleep_for(150ms);
  EXPECT_EQ(pool.Helpers(), 2u);
}

TEST(WorkerPool, ConcurrentBatchesShareTheWorkers) {
  WorkerPool pool(3, cpus(16));
  constexpr int kCallers = 6;
  constexpr int kBatches = 300;
  constexpr size_t kItems = 32;
  std::vector<std::future<bool>> callers;
  for (int c = 0; c < kCallers; ++c) {
    callers.push_back(std::async(std::launch::async, [&pool] {
      for (int b = 0; b < kBatches; ++b) {
        std::vector<int> out(kItems, 0);
        pool.ForEach(kItems, 4, [&](size_t i) { out[i] += static_cast<int>(i) + b; });
        for (size_t i = 0; i < kItems; ++i) {
          if (out[i] != static_cast<int>(i) + b) return false;
        }
      }
      return true;
    }));
  }
  for (auto& caller : callers) EXPECT_TRUE(caller.get());
}

// Stop waits for the batch the workers are in; the batch still runs every item once.
TEST(WorkerPool, StopWhileABatchRuns) {
  WorkerPool pool(3, cpus(16));
  constexpr size_t kItems = 64;
  std::vector<std::atomic<int>> runs(kItems);
  std::promise<void> started;
  std::atomic<bool> first{true};
  auto batch = std::async(std::launch::async, [&] {
    pool.ForEach(kItems, 1, [&](size_t i) {
      if (first.exchange(false)) started.set_value();
      std::this_thread::sleep_for(1ms);
      runs[i].fetch_add(1);
    });
  });
  started.get_future().wait();
  pool.Stop();
  batch.get();
  for (size_t i = 0; i < kItems; ++i) EXPECT_EQ(runs[i].load(), 1) << i;
  // After Stop a batch runs on its caller; a second Stop does nothing.
  EXPECT_EQ(pool.Helpers(), 0u);
  Runners runners;
  pool.ForEach(16, 1, [&](size_t) { runners.Note(); });
  EXPECT_TRUE(runners.OnlyCaller());
  pool.Stop();
}

}  // namespace
}  // namespace brisdal
