// A read loop's liveness watch over an in-memory pair: a silent node ends the client's
// loop after the bound; an idle, a one-way and a stream-only tunnel keep it running.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/session/errors.h"
#include "core/session/harness.h"

namespace brisdal::session::testing {
namespace {

// Well above the node's 100 ms between two PONGs, so that an answered probe always
// comes back within a fraction of it.
constexpr auto kBound = 300ms;

Config watchedClient() {
  Config cfg = TestConfig(true);
  cfg.LivenessTimeout = kBound;
  return cfg;
}

// Sends DATA from the client every 5 ms until stopped.
class Sender {
 public:
  explicit Sender(std::shared_ptr<Session> s)
      : thread_([this, s = std::move(s)] {
          while (!stop_) {
            (void)s->SendData(Background(), Text("up"));
            std::this_thread::sleep_for(5ms);
          }
        }) {}
  ~Sender() {
    stop_ = true;
    thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST(SessionLivenessWatch, SilentNodeEndsTheLoopAfterTheBound) {
  for (bool datagrams : {true, false}) {
    Pair p = EstablishedPair(watchedClient(), TestConfig(false), {.Datagrams = datagrams});
    // The node reads nothing and answers nothing from here on.
    Loop client(p.client);
    const auto start = Clock::now();
    Sender sender(p.client);
    const auto ended = client.WaitEnd(5s);
    ASSERT_TRUE(ended.has_value()) << datagrams;
    EXPECT_TRUE(Is(*ended, kNoAnswer)) << datagrams << ": " << ended->Text();
    EXPECT_EQ(ended->Text(), "session: no answer from node in 300ms") << datagrams;
    const auto took = Clock::now() - start;
    EXPECT_GE(took, kBound) << datagrams;
    EXPECT_LT(took, 3 * kBound) << datagrams;
  }
}

// Nothing sent, nothing awaited: no probe, no loss.
TEST(SessionLivenessWatch, IdleTunnelIsNotLost) {
  Pair p = EstablishedPair(watchedClient(), TestConfig(false));
  Inbox node_inbox;
  p.node->OnControl(node_inbox.OnControl());
  Loop node(p.node), client(p.client);
  EXPECT_FALSE(client.WaitEnd(4 * kBound).has_value());
  EXPECT_EQ(node_inbox.Count(MessageType::kPing), 0u);
}

// The node only receives; the client's probes, sent as datagrams when DATA is, come
// back the same way and prove both carriers.
TEST(SessionLivenessWatch, OneWayTrafficIsKeptAliveByProbes) {
  for (bool datagrams : {true, false}) {
    Pair p = EstablishedPair(watchedClient(), TestConfig(false), {.Datagrams = datagrams});
    Inbox node_inbox;
    p.node->OnControl(node_inbox.OnControl());
    Loop node(p.node), client(p.client);
    Sender sender(p.client);
    EXPECT_FALSE(client.WaitEnd(4 * kBound).has_value()) << datagrams;
    EXPECT_GT(node_inbox.Count(MessageType::kPing), 0u) << datagrams;
  }
}

// Every datagram to the node is lost while the stream still carries the node's
// messages: the datagram carrier is given up on its own.
TEST(SessionLivenessWatch, LostDatagramsEndTheLoopWhileTheStreamAnswers) {
  Pair p = EstablishedPair(watchedClient(), TestConfig(false));
  p.clientConn->SetDatagramFilter(
      [](ByteView) { return transport::DatagramFate{transport::DatagramFate::Action::kDrop}; });
  Loop node(p.node), client(p.client);
  std::atomic<bool> stop{false};
  std::thread stream_talk([&] {
    while (!stop) {
      (void)p.node->SendPing(Background());
      std::this_thread::sleep_for(20ms);
    }
  });
  Sender sender(p.client);
  const auto ended = client.WaitEnd(5s);
  stop = true;
  stream_talk.join();
  ASSERT_TRUE(ended.has_value());
  EXPECT_EQ(ended->Text(), "session: no answer from node over datagrams in 300ms");
}

// A loss burst shorter than the bound is no loss.
TEST(SessionLivenessWatch, ShortLossBurstIsNoLoss) {
  Pair p = EstablishedPair(watchedClient(), TestConfig(false));
  Loop node(p.node), client(p.client);
  Sender sender(p.client);
  std::this_thread::sleep_for(kBound);
  p.clientConn->SetDatagramFilter(
      [](ByteView) { return transport::DatagramFate{transport::DatagramFate::Action::kDrop}; });
  std::this_thread::sleep_for(kBound / 2);
  p.clientConn->SetDatagramFilter(nullptr);
  EXPECT_FALSE(client.WaitEnd(3 * kBound).has_value());
}

}  // namespace
}  // namespace brisdal::session::testing
