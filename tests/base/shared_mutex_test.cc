#include "base/shared_mutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <vector>

namespace brisdal {
namespace {

// Asked from another thread, as neither lock may be taken twice by its holder.
bool tryFromAnotherThread(SharedMutex& mu, bool shared) {
  bool got = false;
  std::thread([&] {
    got = shared ? mu.try_lock_shared() : mu.try_lock();
    if (got) shared ? mu.unlock_shared() : mu.unlock();
  }).join();
  return got;
}

TEST(SharedMutex, ReadersShareAndAWriterExcludesThem) {
  SharedMutex mu;
  {
    std::shared_lock reader(mu);
    EXPECT_TRUE(tryFromAnotherThread(mu, /*shared=*/true));
    EXPECT_FALSE(tryFromAnotherThread(mu, /*shared=*/false));
  }
  std::unique_lock writer(mu);
  EXPECT_FALSE(tryFromAnotherThread(mu, /*shared=*/true));
  EXPECT_FALSE(tryFromAnotherThread(mu, /*shared=*/false));
  writer.unlock();
  EXPECT_TRUE(tryFromAnotherThread(mu, /*shared=*/false));
}

// Readers started at once with a writer never see its update half made: the fault that
// std::shared_mutex on mingw-w64 showed under load.
TEST(SharedMutex, AReaderNeverSeesAWriteHalfMade) {
  SharedMutex mu;
  long a = 0, b = 0;
  std::atomic<bool> done{false};
  std::atomic<long> torn{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 4; ++i) {
    readers.emplace_back([&] {
      while (!done) {
        std::shared_lock lock(mu);
        if (a != b) ++torn;
      }
    });
  }
  for (int i = 0; i < 20000; ++i) {
    std::lock_guard lock(mu);
    ++a;
    ++b;
  }
  done = true;
  for (std::thread& r : readers) r.join();
  EXPECT_EQ(torn, 0);
  EXPECT_EQ(a, 20000);
}

}  // namespace
}  // namespace brisdal
