#include "base/timer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <vector>

namespace brisdal {
namespace {

using namespace std::chrono_literals;

TEST(TimerService, FiresInTimeOrderAndSkipsCancelled) {
  TimerService& timers = TimerService::Get();
  const auto now = TimerService::Clock::now();
  // Holds the timer thread until every timer below is in place, so that the order seen
  // depends on the time points only.
  std::promise<void> gate;
  timers.Schedule(now - 1s, [f = gate.get_future().share()] { f.wait(); });

  std::mutex mu;
  std::vector<int> order;
  std::promise<void> last;
  auto record = [&](int n) {
    std::lock_guard<std::mutex> lock(mu);
    order.push_back(n);
  };
  timers.Schedule(now + 4ms, [&] {
    record(4);
    last.set_value();
  });
  timers.Schedule(now + 2ms, [&] { record(2); });
  const TimerService::TimerId cancelled = timers.Schedule(now + 3ms, [&] { record(99); });
  timers.Schedule(now + 3ms, [&] { record(3); });
  timers.Schedule(now + 1ms, [&] { record(1); });
  timers.Cancel(cancelled);
  timers.Cancel(cancelled);  // unknown ids are ignored
  gate.set_value();

  ASSERT_EQ(last.get_future().wait_for(10s), std::future_status::ready);
  std::lock_guard<std::mutex> lock(mu);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4}));
}

}  // namespace
}  // namespace brisdal
