// Session loss, recycle, reconnect and the status snapshot of the connection manager.
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <thread>
#include <vector>

#include "engine/manager/teardown_noise.h"
#include "engine/testing/manager_fixture.h"

namespace brisdal::engine {
namespace {

using namespace std::chrono_literals;

using testutil::ManagerTest;
using state::State;

// Records ticket requests; answers from a script, or waits for the context.
struct TicketDesk {
  std::mutex mu;
  std::vector<ipc::NeedAccessTicket> asked;
  std::function<Result<std::string>(const Context&)> answer;

  TicketRequester Requester() {
    return [this](const Context& ctx, const ipc::NeedAccessTicket& need) {
      std::function<Result<std::string>(const Context&)> a;
      {
        std::lock_guard<std::mutex> lock(mu);
        asked.push_back(need);
        a = answer;
      }
      return a(ctx);
    };
  }
  size_t Asked() {
    std::lock_guard<std::mutex> lock(mu);
    return asked.size();
  }
};

class ReconnectTest : public ManagerTest {
 protected:
  void connectWithDesk() {
    auto o = options();
    o.RequestTicket = desk_.Requester();
    mgr_ = NewManager(std::move(o));
    ASSERT_FALSE(mgr_->Connect(Background(), true, request()));
  }
  // The node of the committed session goes away after it served for a while.
  void loseSession(size_t peer = 0) {
    skew_ += std::chrono::nanoseconds(ManagerTiming{}.ShortSession).count();
    loseSessionAtOnce(peer);
  }
  // ... at once, as a node that breaks every session right after AUTH does.
  void loseSessionAtOnce(size_t peer) { (void)nodes_->Peer(peer)->session->Close(Background()); }
  // The reconnect delays slept since before (the waits of 0, 1 and 2 s).
  std::vector<Duration> reconnectDelaysSince(size_t before) const {
    std::vector<Duration> delays;
    const std::vector<Duration> slept = sleeps();
    for (Duration d : std::vector<Duration>(slept.begin() + before, slept.end())) {
      if (d == 0s || d == 1s || d == 2s) delays.push_back(d);
    }
    return delays;
  }

  TicketDesk desk_;
};

TEST_F(ReconnectTest, ALostSessionReconnectsWithAFreshTicket) {
  desk_.answer = [&](const Context&) -> Result<std::string> { return ticket(); };
  connectWithDesk();
  loseSession();
  ASSERT_TRUE(testutil::Eventually([&] { return nodes_->Peers() == 2; }));
  ASSERT_TRUE(testutil::Eventually([&] {
    return currentState() == State::kConnected && opener_.Opened() == 2;
  }));
  ASSERT_EQ(desk_.Asked(), 1u);
  const ipc::NeedAccessTicket& need = desk_.asked[0];
  EXPECT_EQ(need.Env.Type, "need_access_ticket");
  EXPECT_EQ(need.Env.Version, 1);
  EXPECT_EQ(need.DesiredLocationID, "loc1");
  EXPECT_EQ(need.Reason, "session_lost_failover");
  EXPECT_EQ(need.State, "Reconnecting");
  EXPECT_EQ(mgr_->StatusSnapshot("", "").ReconnectAttempt, 0);
  EXPECT_TRUE(opener_.Last() != nullptr);
  // The new session carries traffic.
  opener_.Last()->Inject(testutil::ipv4From("10.77.0.2"));
  ASSERT_TRUE(nodes_->Peer(1)->inbox.WaitData(1));
}

// An outbound pump that ends leaves a tunnel that carries nothing: it is a lost session,
// reconnected, not a dead tunnel still marked Connected.
TEST_F(ReconnectTest, AnOutboundPumpThatEndsIsASessionLoss) {
  desk_.answer = [&](const Context&) -> Result<std::string> { return ticket(); };
  connectWithDesk();
  opener_.Last()->EndReads();
  ASSERT_TRUE(testutil::Eventually([&] {
    return currentState() == State::kConnected && opener_.Opened() == 2;
  }));
  EXPECT_EQ(desk_.Asked(), 1u);
  opener_.Last()->Inject(testutil::ipv4From("10.77.0.2"));
  ASSERT_TRUE(nodes_->Peer(1)->inbox.WaitData(1));
}

TEST_F(ReconnectTest, ExhaustedAttemptsFailWithTheLastErrorAfterTheirDelays) {
  desk_.answer = [&](const Context&) -> Result<std::string> { return ticket(); };
  connectWithDesk();
  const size_t slept_before = sleeps().size();
  nodes_->SetScript({.dialErr = Error::New("no route")});
  loseSession();
  // The sequence's end is the Error after the third ticket.
  ASSERT_TRUE(testutil::Eventually([&] {
    return desk_.Asked() == 3 && reconnectSequenceFailed();
  })) << stateText();
  const std::string text = stateText();
  EXPECT_EQ(text.rfind("session transport closed", 0), 0u) << text;
  EXPECT_NE(text.find("; reconnect connect: failover exhausted tried_nodes=n1,n2,n3"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("; reconnect connect:", text.find("; reconnect connect:") + 1),
            std::string::npos)
      << "only the last attempt's error: " << text;
  EXPECT_EQ(desk_.Asked(), 3u);
  EXPECT_EQ(reconnectDelaysSince(slept_before), (std::vector<Duration>{0s, 1s, 2s}));
  EXPECT_EQ(mgr_->StatusSnapshot("", "").State, "Error");
  expectHostRestored();
  // The user no longer counts as wanting the connection: a recycle does nothing.
  mgr_->SafeRecycle("network_change", "x");
  EXPECT_EQ(desk_.Asked(), 3u);
}

// A node that breaks every session right after AUTH: each reconnect succeeds, but each
// short session counts as a failed attempt, so the redials come after 1 s, then 2 s,
// and the third short session ends in Error instead of a tight loop.
TEST_F(ReconnectTest, SessionsLostRightAfterConnectedBackOffAndGiveUp) {
  desk_.answer = [&](const Context&) -> Result<std::string> { return ticket(); };
  connectWithDesk();
  const size_t slept_before = sleeps().size();
  for (size_t peer = 0; peer < 3; ++peer) {
    ASSERT_TRUE(testutil::Eventually([&] {
      return currentState() == State::kConnected && opener_.Opened() == peer + 1;
    })) << peer << ": " << stateText();
    loseSessionAtOnce(peer);
    if (peer < 2) {
      ASSERT_TRUE(testutil::Eventually([&] { return nodes_->Peers() == peer + 2; })) << peer;
    }
  }
  ASSERT_TRUE(testutil::Eventually([&] { return currentState() == State::kError; }))
      << stateText();
  EXPECT_EQ(reconnectDelaysSince(slept_before), (std::vector<Duration>{1s, 2s}));
  EXPECT_EQ(desk_.Asked(), 2u);
  EXPECT_NE(stateText().find("; reconnect: 3 sessions in a row ended within 30s of Connected"),
            std::string::npos)
      << stateText();
  expectHostRestored();
}

// One session that served for longer than the short-session window starts the count
// afresh: the next loss is redialled at once again.
TEST_F(ReconnectTest, ALongSessionStartsTheCountAfresh) {
  desk_.answer = [&](const Context&) -> Result<std::string> { return ticket(); };
  connectWithDesk();
  loseSessionAtOnce(0);
  ASSERT_TRUE(testutil::Eventually([&] {
    return currentState() == State::kConnected && opener_.Opened() == 2;
  }));
  const size_t slept_before = sleeps().size();
  loseSession(1);
  ASSERT_TRUE(testutil::Eventually([&] {
    return currentState() == State::kConnected && opener_.Opened() == 3;
  }));
  EXPECT_EQ(reconnectDelaysSince(slept_before), (std::vector<Duration>{0s}));
}

TEST_F(ReconnectTest, TicketFailuresConsumeAttempts) {
  desk_.answer = [](const Context&) -> Result<std::string> {
    return Fail(Error::New("ticketbroker: timeout"));
  };
  connectWithDesk();
  loseSession();
  ASSERT_TRUE(testutil::Eventually([&] { return currentState() == State::kError; }));
  EXPECT_NE(stateText().find("; reconnect ticket: ticketbroker: timeout"), std::string::npos)
      << stateText();
  EXPECT_EQ(desk_.Asked(), 3u);
  expectHostRestored();
}

TEST_F(ReconnectTest, ADisconnectDuringTheTicketWaitEndsDisconnected) {
  std::promise<void> waiting;
  desk_.answer = [&](const Context& ctx) -> Result<std::string> {
    waiting.set_value();
    return Fail(ctx.Wait());
  };
  connectWithDesk();
  loseSession();
  ASSERT_EQ(waiting.get_future().wait_for(10s), std::future_status::ready);
  ipc::StatusSnapshot snap = mgr_->StatusSnapshot("", "");
  EXPECT_EQ(snap.State, "Reconnecting");
  EXPECT_EQ(snap.ReconnectAttempt, 1);
  EXPECT_EQ(snap.ReconnectMax, 3);
  EXPECT_EQ(snap.LastError, "Переподключение… · Попытка 1 из 3");
  ASSERT_FALSE(mgr_->Disconnect(Background()));
  mgr_.reset();  // joins the sequence
  EXPECT_EQ(desk_.Asked(), 1u);
  expectHostRestored();
}

TEST_F(ReconnectTest, ARecycleDuringAReconnectDoesNotStartASecondSequence) {
  std::promise<void> waiting;
  std::promise<void> release;
  auto released = release.get_future().share();
  desk_.answer = [&](const Context& ctx) -> Result<std::string> {
    waiting.set_value();
    released.wait();
    return Fail(ctx.Err() ? ctx.Err() : Error::New("no ticket"));
  };
  connectWithDesk();
  loseSession();
  ASSERT_EQ(waiting.get_future().wait_for(10s), std::future_status::ready);
  mgr_->SafeRecycle("network_change", "lifecycle: default route LUID changed 1→2");
  EXPECT_FALSE(events("trigger").empty());
  bool in_flight_logged = false;
  for (const auto& e : events("trigger")) {
    in_flight_logged |= e.Message == "network_change:reconnect_already_in_flight";
  }
  EXPECT_TRUE(in_flight_logged);
  desk_.answer = [](const Context& ctx) -> Result<std::string> { return Fail(ctx.Wait()); };
  release.set_value();
  ASSERT_TRUE(testutil::Eventually([&] { return desk_.Asked() == 2; }));
  EXPECT_EQ(mgr_->StatusSnapshot("", "").ReconnectAttempt, 2);
  ASSERT_FALSE(mgr_->Disconnect(Background()));
  mgr_.reset();
  EXPECT_EQ(desk_.Asked(), 2u);  // attempts of the one sequence only
}

TEST_F(ReconnectTest, ALossAfterTeardownIsStale) {
  connectWithDesk();
  ASSERT_FALSE(mgr_->Disconnect(Background()));
  ASSERT_TRUE(testutil::Eventually([&] { return !events("stale_session_loss").empty(); }));
  EXPECT_EQ(currentState(), State::kDisconnected);
  EXPECT_EQ(desk_.Asked(), 0u);
  EXPECT_EQ(events("stale_session_loss")[0].Message.rfind("callback_epoch=1 current=2", 0), 0u)
      << events("stale_session_loss")[0].Message;
}

TEST_F(ReconnectTest, ARecycleWithoutACommittedConnectionIsUnavailable) {
  struct Case {
    std::string reason;
    std::string text;
  };
  for (const Case& c : {Case{"session transport closed", "session lost; reconnect unavailable"},
                        Case{"lifecycle: power resume", "lifecycle: power resume"}}) {
    auto o = options();
    o.RequestTicket = desk_.Requester();
    mgr_ = NewManager(std::move(o));
    model::Catalog c2 = catalog();
    c2.Nodes[0].SPKIPin.clear();  // the user's connect fails, the wish stays
    ASSERT_TRUE(mgr_->Connect(Background(), true, request(c2)));
    mgr_->SafeRecycle("internal_recycle", c.reason);
    ASSERT_TRUE(testutil::Eventually([&] { return stateText() == c.text; })) << stateText();
    EXPECT_EQ(currentState(), State::kError);
    EXPECT_EQ(desk_.Asked(), 0u);
  }
}

// Blocks the first Restore until released, and says when it is there. Shared with the
// hook, which the manager may still call after the test's body.
struct RestoreLatch : std::enable_shared_from_this<RestoreLatch> {
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> used{false};

  std::function<void()> Hook() {
    return [self = shared_from_this()] {
      if (self->used.exchange(true)) return;
      self->entered.set_value();
      self->released.wait();
    };
  }
};

TEST_F(ReconnectTest, AStatusDuringASlowTeardownAnswersAtOnce) {
  connectWithDesk();
  auto latch_ptr = std::make_shared<RestoreLatch>();
  RestoreLatch& latch = *latch_ptr;
  hooked_.BeforeRestore = latch.Hook();
  auto disconnect = std::async(std::launch::async, [&] { return mgr_->Disconnect(Background()); });
  ASSERT_EQ(latch.entered.get_future().wait_for(10s), std::future_status::ready);
  auto status = std::async(std::launch::async, [&] { return mgr_->StatusSnapshot("", ""); });
  const bool answered = status.wait_for(10s) == std::future_status::ready;
  latch.release.set_value();
  ASSERT_TRUE(answered) << "the status waited for the teardown";
  const ipc::StatusSnapshot snap = status.get();
  EXPECT_EQ(snap.State, "Disconnecting");
  EXPECT_GT(snap.TxBytes, 0u) << "the counters of the session being closed";
  ASSERT_FALSE(disconnect.get());
  EXPECT_EQ(currentState(), State::kDisconnected);
  expectHostRestored();
}

// The sequence finds no ticket source and gives up, while the user connects again: the
// user's connect is the newer operation and is not superseded by the old sequence.
TEST_F(ReconnectTest, AUserConnectWhileALossGivesUpIsNotSuperseded) {
  manager();
  ASSERT_FALSE(mgr_->Connect(Background(), true, request()));
  auto latch_ptr = std::make_shared<RestoreLatch>();
  RestoreLatch& latch = *latch_ptr;
  hooked_.BeforeRestore = latch.Hook();
  loseSession();
  ASSERT_EQ(latch.entered.get_future().wait_for(10s), std::future_status::ready);
  auto user = std::async(std::launch::async,
                         [&] { return mgr_->Connect(Background(), true, request()); });
  const bool begun = testutil::Eventually([&] { return currentState() == State::kPreparing; });
  latch.release.set_value();
  ASSERT_TRUE(begun) << "the user's connect waited for the teardown: " << stateText();
  ASSERT_FALSE(user.get());
  EXPECT_EQ(currentState(), State::kConnected);
  EXPECT_EQ(mgr_->StatusSnapshot("", "").VpnIP, "10.77.0.2");
}

// Every snapshot taken while a session is lost and the sequence takes over is
// consistent: Connected always comes with its connection.
TEST_F(ReconnectTest, ASnapshotNeverShowsConnectedWithoutItsConnection) {
  desk_.answer = [](const Context& ctx) -> Result<std::string> { return Fail(ctx.Wait()); };
  connectWithDesk();
  std::atomic<bool> stop{false};
  std::vector<ipc::StatusSnapshot> torn;
  std::thread watcher([&] {
    while (!stop) {
      ipc::StatusSnapshot snap = mgr_->StatusSnapshot("", "");
      if (snap.State == "Connected" && (snap.Transport.empty() || snap.VpnIP.empty())) {
        torn.push_back(std::move(snap));
      }
    }
  });
  loseSession();
  const bool asked = testutil::Eventually([&] { return desk_.Asked() == 1; });
  stop = true;
  watcher.join();
  ASSERT_TRUE(asked);
  EXPECT_TRUE(torn.empty()) << torn.size() << " snapshots said Connected without a connection";
  ASSERT_FALSE(mgr_->Disconnect(Background()));
}

// The session a reconnect attempt has just committed is lost before the sequence has
// ended: the sequence goes on with its next attempt instead of ending on a Connected
// that no longer is.
TEST_F(ReconnectTest, ALossRightAfterTheSequencesCommitGoesOnReconnecting) {
  desk_.answer = [&](const Context&) -> Result<std::string> { return ticket(); };
  connectWithDesk();
  std::atomic<bool> lost{false};
  mgr_->SetOnStatusChange([&] {
    if (currentState() != State::kConnected || opener_.Opened() != 2 || lost.exchange(true)) return;
    loseSessionAtOnce(1);
    ASSERT_TRUE(testutil::Eventually([&] {
      for (const auto& e : events("trigger")) {
        if (e.Message == "transport_loss:reconnect_already_in_flight") return true;
      }
      return false;
    }));
  });
  loseSession();
  ASSERT_TRUE(testutil::Eventually([&] {
    return currentState() == State::kConnected && opener_.Opened() == 3;
  })) << stateText();
  EXPECT_EQ(desk_.Asked(), 2u);
  const ipc::StatusSnapshot snap = mgr_->StatusSnapshot("", "");
  EXPECT_FALSE(snap.Transport.empty());
  opener_.Last()->Inject(testutil::ipv4From("10.77.0.2"));
  ASSERT_TRUE(nodes_->Peer(2)->inbox.WaitData(1));
  mgr_->SetOnStatusChange(nullptr);
}

TEST(TeardownNoise, Table) {
  struct Case {
    std::string text;
    bool noise;
  };
  for (const Case& c : {Case{"", true}, Case{"  \t", true}, Case{"context canceled", true},
                        Case{" Context Cancelled ", true}, Case{"session transport closed: x", true},
                        Case{"ReadLoop ended", true}, Case{"unexpected EOF", true},
                        Case{"catalog expired", false}, Case{"failover exhausted", false}}) {
    EXPECT_EQ(isTeardownNoise(c.text), c.noise) << c.text;
  }
}

TEST_F(ReconnectTest, ADisconnectedSnapshotHidesTeardownNoise) {
  manager();
  ASSERT_FALSE(mgr_->DisconnectInternal(Background(), "context canceled", "user_disconnect"));
  EXPECT_EQ(mgr_->StatusSnapshot("", "").LastError, "");
  ASSERT_FALSE(mgr_->DisconnectInternal(Background(), "service stopped", "user_disconnect"));
  EXPECT_EQ(mgr_->StatusSnapshot("", "").LastError, "service stopped");
}

}  // namespace
}  // namespace brisdal::engine
