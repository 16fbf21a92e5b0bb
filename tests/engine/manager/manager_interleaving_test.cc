// Interleavings: while a connect stands at one of its phases, another operation lands
// (a disconnect, a disconnect with a new connect right behind it, a second connect, the
// node going away, a recycle). Once everything has settled, the host is what the last
// operation should have left, the state is the one it set, and the journal on disk
// belongs to the connection that is up (or there is none).
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <thread>
#include <vector>

#include "engine/testing/manager_fixture.h"

namespace brisdal::engine {
namespace {

using namespace std::chrono_literals;

using state::State;

enum class Landing { kDisconnect, kDisconnectThenConnect, kSecondConnect, kSessionLoss, kRecycle };

// Where the first connect stands when the other operation lands: the phase hooks and
// the applier's steps.
const std::vector<std::string> kPhases = {"dial",  "auth",   "typeconfig", "tun",
                                          "apply", "verify", "stickiness"};
// Phases from which on the first connect has a session that the node can drop.
const std::vector<std::string> kSessionPhases = {"auth",  "typeconfig", "tun",
                                                 "apply", "verify",     "stickiness"};
// From here on a read loop runs, whose end the connect watches.
bool readLoopRuns(const std::string& phase) { return phase != "auth" && phase != "typeconfig"; }

struct Case {
  Landing landing;
  std::string phase;
};

void PrintTo(const Case& c, std::ostream* os) { *os << static_cast<int>(c.landing) << "@" << c.phase; }

std::string caseName(const ::testing::TestParamInfo<Case>& info) {
  static const char* const kNames[] = {"Disconnect", "DisconnectThenConnect", "SecondConnect",
                                       "SessionLoss", "Recycle"};
  return std::string(kNames[static_cast<int>(info.param.landing)]) + "_at_" + info.param.phase;
}

bool hasRouteTo(const hostnet::FakeHostState& s, const std::string& dest) {
  for (const auto& r : s.Routes) {
    if (r.Route.Destination.String() == dest) return true;
  }
  return false;
}

class InterleavingTest : public testutil::ManagerTest, public ::testing::WithParamInterface<Case> {
 protected:
  void SetUp() override {
    ManagerTest::SetUp();
    auto o = options();
    o.Hooks = LifecycleHooks{.OnEnterPhase = [this](std::string_view phase, const Context&) {
      at(std::string(phase));
      return Error();
    }};
    mgr_ = NewManager(std::move(o));
    hooked_.BeforeApplyTunnel = [this] { at("apply"); };
    hooked_.BeforeVerify = [this](int call) { at(call == 1 ? "verify" : "stickiness"); };
  }
  void TearDown() override {
    for (auto& t : others_) t.join();
    ManagerTest::TearDown();
  }

  // Lands the case's operation once, when the first connect reaches the case's phase,
  // and returns once it has taken effect.
  void at(const std::string& phase) {
    if (phase != GetParam().phase || landed_.exchange(true)) return;
    switch (GetParam().landing) {
      case Landing::kDisconnect:
        others_.emplace_back([this] { (void)mgr_->Disconnect(Background()); });
        ASSERT_TRUE(testutil::Eventually([&] { return !events("trigger").empty(); }));
        break;
      case Landing::kDisconnectThenConnect:
        others_.emplace_back([this] { (void)mgr_->Disconnect(Background()); });
        ASSERT_TRUE(testutil::Eventually([&] { return !events("trigger").empty(); }));
        second_ = std::async(std::launch::async,
                             [this] { return mgr_->Connect(Background(), true, request()); });
        ASSERT_TRUE(testutil::Eventually([&] { return events("Connect start").size() == 2; }));
        break;
      case Landing::kSecondConnect:
        second_ = std::async(std::launch::deferred, [this] {
          return mgr_->Connect(Background(), true, request());
        });
        second_.wait();
        break;
      case Landing::kSessionLoss:
        (void)nodes_->Peer(0)->session->Close(Background());
        if (readLoopRuns(phase)) {
          ASSERT_TRUE(testutil::Eventually([&] { return !events("ReadLoop exit").empty(); }));
        }
        break;
      case Landing::kRecycle:
        mgr_->SafeRecycle("internal_recycle", "lifecycle: power resume");
        ASSERT_TRUE(testutil::Eventually(
            [&] { return stateIs(State::kError) && stateText() == "lifecycle: power resume"; }));
        break;
    }
  }

  bool stateIs(State s) const { return mgr_->State().Get().first == s; }

  // The tunnel of a committed connection is in place and journaled.
  void expectTunnelUp() {
    const hostnet::FakeHostState now = host_.State();
    EXPECT_TRUE(hasRouteTo(now, "0.0.0.0/1"));
    EXPECT_TRUE(hasRouteTo(now, "128.0.0.0/1"));
    for (const std::string& node : testutil::kNodes) EXPECT_TRUE(hasRouteTo(now, node)) << node;
    ASSERT_TRUE(journalExists());
    EXPECT_FALSE(appliedIDs().empty());
    const ipc::StatusSnapshot snap = mgr_->StatusSnapshot("", "");
    EXPECT_EQ(snap.State, "Connected");
    EXPECT_EQ(snap.VpnIP, "10.77.0.2");
    EXPECT_FALSE(snap.Transport.empty());
  }
  // Nothing of any attempt is left on the host, and no journal.
  void expectHostBack() {
    expectHostRestored();
    EXPECT_FALSE(journalExists());
  }

  std::atomic<bool> landed_{false};
  std::vector<std::thread> others_;
  std::future<Error> second_;
};

TEST_P(InterleavingTest, TheLastOperationDecides) {
  const Error first = mgr_->Connect(Background(), true, request());
  ASSERT_TRUE(landed_.load()) << "the phase was never reached";
  for (auto& t : std::exchange(others_, {})) t.join();

  switch (GetParam().landing) {
    case Landing::kDisconnect:
      EXPECT_TRUE(first);  // superseded, or whatever its step saw of the cancellation
      EXPECT_EQ(mgr_->State().Get(), std::make_pair(State::kDisconnected, std::string()));
      expectHostBack();
      break;
    case Landing::kDisconnectThenConnect:
      EXPECT_TRUE(first);  // superseded, or whatever its step saw of the cancellation
      ASSERT_FALSE(second_.get());
      expectTunnelUp();
      // The journal was the second connect's: its restore leaves nothing behind.
      ASSERT_FALSE(mgr_->Disconnect(Background()));
      expectHostBack();
      break;
    case Landing::kSecondConnect:
      EXPECT_EQ(second_.get().Text(), "engine: connection already in progress");
      ASSERT_FALSE(first) << first.Text();
      expectTunnelUp();
      ASSERT_FALSE(mgr_->Disconnect(Background()));
      expectHostBack();
      break;
    case Landing::kSessionLoss:
      // Whether the connect saw the loss or its session was lost right after the commit
      // (and, without a ticket source, could not reconnect), it ends in Error.
      ASSERT_TRUE(testutil::Eventually([&] { return stateIs(State::kError); })) << stateText();
      ASSERT_TRUE(testutil::Eventually([&] { return !journalExists(); }));
      expectHostBack();
      break;
    case Landing::kRecycle:
      EXPECT_TRUE(first);  // superseded, or whatever its step saw of the cancellation
      EXPECT_EQ(mgr_->State().Get(),
                std::make_pair(State::kError, std::string("lifecycle: power resume")));
      expectHostBack();
      break;
  }
}

std::vector<Case> allCases() {
  std::vector<Case> cases;
  for (Landing l : {Landing::kDisconnect, Landing::kDisconnectThenConnect, Landing::kSecondConnect,
                    Landing::kRecycle}) {
    for (const std::string& p : kPhases) cases.push_back({l, p});
  }
  for (const std::string& p : kSessionPhases) cases.push_back({Landing::kSessionLoss, p});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(EveryPhase, InterleavingTest, ::testing::ValuesIn(allCases()), caseName);

}  // namespace
}  // namespace brisdal::engine
