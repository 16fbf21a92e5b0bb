// The waits of both transports, on whichever system's waker (an eventfd on Linux, a
// self-connected loopback UDP socket on Windows).
#include "core/transport/fd_wait.h"

#include <gtest/gtest.h>

#include <thread>

#include "core/transport/native_socket.h"
#include "core/transport/quic/udp_io.h"

namespace brisdal::transport {
namespace {

using namespace std::chrono_literals;

Context::Clock::time_point in(Context::Clock::duration d) { return Context::Clock::now() + d; }

// A UDP socket on loopback and one connected to it.
struct UDPPair {
  UDPPair() {
    const SocketAddress any = ParseListenAddress("127.0.0.1:0", SocketKind::kDatagram).value();
    receiver = OpenSocket(any.Family(), SocketKind::kDatagram).value();
    EXPECT_FALSE(BindSocket(receiver.Get(), any));
    sender = OpenSocket(any.Family(), SocketKind::kDatagram).value();
    EXPECT_FALSE(StartConnect(sender.Get(), LocalAddress(receiver.Get())));
  }
  OwnedSocket receiver;
  OwnedSocket sender;
};

TEST(WaitFdTest, WakeFromAnotherThreadEndsTheWaitOnce) {
  const WakeFd wake = WakeFd::Open().value();
  UDPPair pair;
  std::thread waker([&] {
    std::this_thread::sleep_for(20ms);
    wake.Wake();
  });
  EXPECT_EQ(WaitFd(pair.receiver.Get(), WaitFor::kRead, wake, std::nullopt), WaitResult::kWoken);
  waker.join();
  // Cleared by the wait that saw it.
  EXPECT_EQ(WaitFd(pair.receiver.Get(), WaitFor::kRead, wake, in(20ms)), WaitResult::kTimedOut);
}

// Far more wakes than a waker holds (a full one already means "woken"): one wait takes
// them all.
TEST(WaitFdTest, ManyWakesAreOneWake) {
  const WakeFd wake = WakeFd::Open().value();
  UDPPair pair;
  for (int i = 0; i < 10000; ++i) wake.Wake();
  EXPECT_EQ(WaitFd(pair.receiver.Get(), WaitFor::kRead, wake, in(1s)), WaitResult::kWoken);
  EXPECT_EQ(WaitFd(pair.receiver.Get(), WaitFor::kRead, wake, in(20ms)), WaitResult::kTimedOut);
  wake.Wake();
  EXPECT_EQ(WaitFd(pair.receiver.Get(), WaitFor::kRead, wake, in(1s)), WaitResult::kWoken);
}

TEST(WaitFdTest, ReadableAndWritable) {
  const WakeFd wake = WakeFd::Open().value();
  UDPPair pair;
  EXPECT_EQ(WaitFd(pair.sender.Get(), WaitFor::kWrite, wake, in(1s)), WaitResult::kReady);
  EXPECT_EQ(WaitFd(pair.receiver.Get(), WaitFor::kRead, wake, in(20ms)), WaitResult::kTimedOut);
  const uint8_t byte = 1;
  ASSERT_TRUE(quic::SendDatagram(pair.sender.Get(), nullptr, 0, ByteView(&byte, 1)));
  EXPECT_EQ(WaitFd(pair.receiver.Get(), WaitFor::kRead, wake, in(1s)), WaitResult::kReady);
  // Waiting only for the waker, a readable socket goes unseen.
  EXPECT_EQ(WaitFd(pair.receiver.Get(), WaitFor::kWakeOnly, wake, in(20ms)),
            WaitResult::kTimedOut);
}

// Windows waits in whole milliseconds: a wait never ends before its deadline.
TEST(WaitFdTest, NeverEndsBeforeTheDeadline) {
  const WakeFd wake = WakeFd::Open().value();
  UDPPair pair;
  for (const std::chrono::microseconds limit : {300us, 1500us, 10000us}) {
    const auto deadline = in(limit);
    EXPECT_EQ(WaitFd(pair.receiver.Get(), WaitFor::kRead, wake, deadline), WaitResult::kTimedOut);
    EXPECT_GE(Context::Clock::now(), deadline);
  }
}

}  // namespace
}  // namespace brisdal::transport
