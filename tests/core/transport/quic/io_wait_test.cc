#include "core/transport/quic/io_wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "core/transport/quic/udp_io.h"
#include "core/transport/socket_addr.h"

namespace brisdal::transport::quic {
namespace {

using namespace std::chrono_literals;
using Clock = Context::Clock;

// How a wait of the I/O thread ended, as its loop sees it: a wake alone makes it wait
// again with the time in force (Windows wakes it to take an earlier one).
enum class Ended { kReady, kTimedOut, kFailed, kFallback };

struct Case {
  const char* name;
  // What another thread does while the wait (no time of its own, decision 2) runs.
  std::function<void(IoTimer&, const SocketAddress& socket)> other;
  Ended want;
};

// A datagram from a socket of its own to the one the wait watches.
void sendTo(const SocketAddress& to) {
  auto s = OpenUDPSocket(to.Family());
  ASSERT_TRUE(s.has_value());
  const uint8_t byte = 1;
  EXPECT_TRUE(SendDatagram(s->Get(), to.Get(), to.Size, ByteView(&byte, 1)));
}

TEST(IoWaitTest, TheWaitEndsForWhatOtherThreadsDecide) {
  const Case cases[] = {
      {"a later decision for an earlier time ends it by itself",
       [](IoTimer& t, const SocketAddress&) { t.Set(Clock::now() + 5ms, 3); }, Ended::kTimedOut},
      {"a time already past ends it at once",
       [](IoTimer& t, const SocketAddress&) { t.Set(Clock::now() - 1s, 3); }, Ended::kTimedOut},
      // Decisions are carried out out of order: the older one would end it for nothing.
      {"an older decision is ignored",
       [](IoTimer& t, const SocketAddress&) { t.Set(Clock::now(), 1); }, Ended::kFallback},
      {"a packet ends it", [](IoTimer&, const SocketAddress& s) { sendTo(s); }, Ended::kReady},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SocketAddress loopback = *ParseListenAddress("127.0.0.1:0", SocketKind::kDatagram);
    auto socket = OpenUDPSocket(loopback.Family());
    ASSERT_TRUE(socket.has_value());
    ASSERT_FALSE(BindSocket(socket->Get(), loopback));
    const SocketAddress local = LocalAddress(socket->Get());
    auto wake = WakeFd::Open();
    ASSERT_TRUE(wake.has_value());
    auto handle = IoTimer::OpenHandle();
    ASSERT_TRUE(handle.has_value());
    IoTimer timer(std::move(*handle), *wake);

    // Ends a wait that nothing else ended, well after what the case does.
    std::atomic<bool> fallback{false};
    std::thread other([&] {
      std::this_thread::sleep_for(20ms);
      c.other(timer, local);
      std::this_thread::sleep_for(300ms);
      fallback.store(true);
      wake->Wake();
    });
    Ended ended = Ended::kFallback;
    for (;;) {
      const WaitResult r = WaitIO(socket->Get(), *wake, timer, std::nullopt, 2);
      if (r == WaitResult::kWoken && !fallback.load()) continue;
      if (r == WaitResult::kReady) ended = Ended::kReady;
      if (r == WaitResult::kTimedOut) ended = Ended::kTimedOut;
      if (r == WaitResult::kFailed) ended = Ended::kFailed;
      break;
    }
    other.join();
    EXPECT_EQ(ended, c.want);
  }
}

}  // namespace
}  // namespace brisdal::transport::quic
