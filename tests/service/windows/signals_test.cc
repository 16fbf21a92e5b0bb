// The console's stop requests as the system delivers them to the handler.
#include "service/signals.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "service/windows/console_events.h"

namespace brisdal::service {
namespace {

using namespace std::chrono_literals;

TEST(ConsoleEventsTest, InterruptsReachTheActiveWatch) {
  std::vector<int> got;
  {
    SignalWatch watch([&](int event) { got.push_back(event); });
    EXPECT_TRUE(OnConsoleEvent(CTRL_C_EVENT));
    EXPECT_TRUE(OnConsoleEvent(CTRL_BREAK_EVENT));
    EXPECT_FALSE(OnConsoleEvent(99)) << "not a stop request: the next handler's";
  }
  EXPECT_EQ(got, (std::vector<int>{CTRL_C_EVENT, CTRL_BREAK_EVENT}));
  EXPECT_FALSE(OnConsoleEvent(CTRL_C_EVENT)) << "without a watch the system's default applies";
}

// After a close the process ends when the handler returns: it holds on until the console
// run released its watch, that is, until the network was restored.
TEST(ConsoleEventsTest, CloseWaitsUntilTheWatchIsReleased) {
  for (DWORD event : {CTRL_CLOSE_EVENT, CTRL_LOGOFF_EVENT, CTRL_SHUTDOWN_EVENT}) {
    SCOPED_TRACE(event);
    std::promise<void> asked;
    auto watch = std::make_unique<SignalWatch>([&](int) { asked.set_value(); });
    std::atomic<bool> returned{false};
    std::thread system([&] {
      EXPECT_TRUE(OnConsoleEvent(event));
      returned = true;
    });
    asked.get_future().wait();
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(returned);
    watch.reset();
    system.join();
    EXPECT_TRUE(returned);
  }
}

}  // namespace
}  // namespace brisdal::service
