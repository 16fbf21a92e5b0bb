/*
 * Checks that neither Wait nor the destructor of TaskGroup returns while a task still runs, even
 * with tasks started by other tasks or several threads waiting at once.
 */
#include "core/transport/task_group.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace brisdal::transport {
namespace {

TEST(TaskGroup, WaitJoinsTasksAndTheTasksTheyStart) {
  std::atomic<int> ran{0};
  TaskGroup group;
  for (int i = 0; i < 4; i++) {
    ASSERT_FALSE(group.Go([&] {
      // The sleep makes it likely that Wait has begun before the inner task is added, so the group
      // has to take and join late tasks too: 4 outer and 4 inner ones make 8.
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      (void)group.Go([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ran++;
      });
      ran++;
    }));
  }
  group.Wait();
  EXPECT_EQ(ran.load(), 8);
}

TEST(TaskGroup, EveryConcurrentWaitWaitsForTheTasks) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> done{false};
  TaskGroup group;
  ASSERT_FALSE(group.Go([&] {
    released.wait();
    done = true;
  }));
  auto first = std::async(std::launch::async, [&] { group.Wait(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the first one is joining
  auto second = std::async(std::launch::async, [&] {
    group.Wait();
    return done.load();
  });
  // The task is held back by the promise, so a timeout here means that the second Wait is blocked
  // as well.
  EXPECT_EQ(second.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  release.set_value();
  EXPECT_TRUE(second.get());
  first.get();
}

TEST(TaskGroup, DestructorJoins) {
  std::atomic<bool> done{false};
  {
    TaskGroup group;
    ASSERT_FALSE(group.Go([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      done = true;
    }));
  }
  EXPECT_TRUE(done.load());
}

}  // namespace
}  // namespace brisdal::transport
