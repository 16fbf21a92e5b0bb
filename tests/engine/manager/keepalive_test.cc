#include "engine/manager/keepalive.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <string>
#include <vector>

#include "core/session/errors.h"
#include "core/session/harness.h"
#include "diag/log.h"

namespace brisdal::engine {
namespace {

using namespace std::chrono_literals;
using session::testing::EstablishedPair;
using session::testing::Pair;
using session::testing::TestConfig;

struct Logged {
  std::string level, event, message;
  bool operator==(const Logged&) const = default;
};

// The KEEPALIVE events of the process-wide log, oldest first.
std::vector<Logged> keepaliveEvents() {
  std::vector<Logged> out;
  for (const diag::Event& e : diag::Default()->EventRing().Snapshot()) {
    if (e.Component == "KEEPALIVE") out.push_back({e.Level, e.Event, e.Message});
  }
  return out;
}

Pair pairWithKeepalive(session::Duration interval) {
  session::Config cfg = TestConfig(true);
  cfg.KeepaliveInterval = interval;
  cfg.KeepaliveJitter = 1ns;
  return EstablishedPair(cfg, TestConfig(false));
}

class KeepaliveLoop : public ::testing::Test {
 protected:
  void SetUp() override { diag::InitDefault(nullptr); }
};

TEST_F(KeepaliveLoop, LogsEverySendAndSomeSuccessesUntilASendFails) {
  Pair p = pairWithKeepalive(1ms);
  session::testing::Inbox inbox;
  p.node->OnControl(inbox.OnControl());
  session::testing::Loop node_loop(p.node);
  auto loop =
      std::async(std::launch::async, [&] { return runKeepaliveLogged(Background(), *p.client); });
  ASSERT_TRUE(
      session::testing::Eventually([&] { return inbox.Count(control::MessageType::kPing) >= 21; }));
  (void)p.clientConn->Close();
  const Error err = loop.get();
  EXPECT_EQ(err, transport::kConnClosed);

  const std::vector<Logged> events = keepaliveEvents();
  ASSERT_FALSE(events.empty());
  const Logged& last = events.back();
  const uint64_t final_seq = std::count_if(events.begin(), events.end(),
                                           [](const Logged& e) { return e.event == "send"; });
  EXPECT_EQ(last,
            (Logged{"WARN", "failure", "seq=" + std::to_string(final_seq) + " err=" + err.Text()}));
  uint64_t seq = 0;
  for (size_t i = 0; i + 1 < events.size(); i++) {
    const Logged& e = events[i];
    if (e.event == "send") {
      EXPECT_EQ(e.message, "seq=" + std::to_string(++seq));
      continue;
    }
    EXPECT_EQ(e, (Logged{"INFO", "sent_ok", "seq=" + std::to_string(seq)}));
    EXPECT_TRUE(seq <= 3 || seq % 10 == 0) << seq;
  }
  EXPECT_GE(seq, 21u);
}

TEST_F(KeepaliveLoop, CancelledWhileWaiting) {
  Pair p = pairWithKeepalive(10s);
  auto [ctx, cancel] = WithCancel(Background());
  auto loop =
      std::async(std::launch::async, [&, ctx = ctx] { return runKeepaliveLogged(ctx, *p.client); });
  std::this_thread::sleep_for(30ms);
  cancel();
  EXPECT_EQ(loop.get(), kCanceled);
  EXPECT_EQ(keepaliveEvents(), (std::vector<Logged>{{"INFO", "stop", "context done"}}));
}

TEST_F(KeepaliveLoop, DisabledStopsAtOnce) {
  Pair p = pairWithKeepalive(0s);
  EXPECT_EQ(runKeepaliveLogged(Background(), *p.client), session::kKeepaliveDisabled);
  EXPECT_EQ(keepaliveEvents(), (std::vector<Logged>{{"INFO", "stop", "keepalive disabled"}}));
}

}  // namespace
}  // namespace brisdal::engine
