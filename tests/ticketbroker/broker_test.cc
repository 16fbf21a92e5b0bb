#include "ticketbroker/broker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace brisdal::ticketbroker {
namespace {

using namespace std::chrono_literals;

// Long enough never to run out in a test that does not mean to reach it.
constexpr auto kLong = 60s;
// Long enough for a Wait started on another thread to be waiting, even on a loaded
// machine (a cancellation that comes first finds no waiter, by design).
constexpr auto kWaitStarts = 100ms;

class BrokerTest : public ::testing::Test {
 protected:
  Request begin() {
    Result<Request> req = broker_.Begin("loc-1", "reconnect", "Reconnecting");
    EXPECT_TRUE(req.has_value());
    return *req;
  }

  // Starts Wait on another thread.
  std::future<Result<std::string>> waitAsync(const Request& req, Context ctx = Background(),
                                             std::chrono::milliseconds limit = kLong) {
    return std::async(std::launch::async,
                      [this, req, ctx, limit] { return broker_.Wait(ctx, limit, req); });
  }

  // The Error a Wait ended with; empty when it returned a ticket.
  static brisdal::Error errorOf(const Result<std::string>& got) {
    return got ? brisdal::Error() : got.error();
  }

  Broker broker_;
};

TEST_F(BrokerTest, BeginIssuesRandomHexIdsAndKeepsTheTexts) {
  std::set<std::string> ids;
  for (int i = 0; i < 100; i++) {
    Request req = begin();
    EXPECT_EQ(req.LocationID, "loc-1");
    EXPECT_EQ(req.Reason, "reconnect");
    EXPECT_EQ(req.State, "Reconnecting");
    ASSERT_EQ(req.RequestID.size(), 32u);
    EXPECT_EQ(req.RequestID.find_first_not_of("0123456789abcdef"), std::string::npos);
    ids.insert(req.RequestID);
  }
  EXPECT_EQ(ids.size(), 100u);
}

TEST_F(BrokerTest, TicketProvidedBeforeWaitIsReturnedAtOnce) {
  Request req = begin();
  EXPECT_TRUE(broker_.Provide(req.RequestID, "ticket-A").ok());
  Result<std::string> got = broker_.Wait(Background(), kLong, req);
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  EXPECT_EQ(*got, "ticket-A");
}

TEST_F(BrokerTest, TicketWakesAWaitingTask) {
  Request req = begin();
  auto waiting = waitAsync(req);
  EXPECT_EQ(waiting.wait_for(20ms), std::future_status::timeout);
  EXPECT_TRUE(broker_.Provide(req.RequestID, "ticket-A").ok());
  Result<std::string> got = waiting.get();
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  EXPECT_EQ(*got, "ticket-A");
}

TEST_F(BrokerTest, FirstTicketWinsAndTheSecondIsAcceptedSilently) {
  Request req = begin();
  EXPECT_TRUE(broker_.Provide(req.RequestID, "first").ok());
  EXPECT_TRUE(broker_.Provide(req.RequestID, "second").ok());
  EXPECT_EQ(broker_.Wait(Background(), kLong, req).value_or(""), "first");
}

TEST_F(BrokerTest, ProvideErrors) {
  EXPECT_EQ(broker_.Provide("", "t").Text(), "ticketbroker: wrong request_id");
  EXPECT_TRUE(Is(broker_.Provide("", "t"), kErrWrongRequestID));
  EXPECT_EQ(broker_.Provide("00112233445566778899aabbccddeeff", "t").Text(),
            "ticketbroker: no waiter for request_id");
}

TEST_F(BrokerTest, WaitForUnknownIdFailsWithoutWaiting) {
  Request never{"00112233445566778899aabbccddeeff", "loc", "r", "s"};
  Result<std::string> got = broker_.Wait(Background(), kLong, never);
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(Is(got.error(), kErrNoWaiter));
}

// Every way a request can end, and what Wait and a late Provide see afterwards.
TEST_F(BrokerTest, EndingsOfARequest) {
  struct Case {
    std::string name;
    std::function<Result<std::string>(const Request&)> run;
    std::string want;  // the error text
  };
  const std::vector<Case> cases = {
      {"limit reached",
       [this](const Request& req) { return broker_.Wait(Background(), 20ms, req); },
       "ticketbroker: timeout waiting for access ticket"},
      {"caller's context cancelled",
       [this](const Request& req) {
         auto [ctx, cancel] = WithCancel(Background());
         auto waiting = waitAsync(req, ctx);
         std::this_thread::sleep_for(kWaitStarts);
         cancel();
         return waiting.get();
       },
       "ticketbroker: canceled"},
      {"caller's context deadline is a cancellation, not our timeout",
       [this](const Request& req) {
         auto [ctx, cancel] = WithTimeout(Background(), 20ms);
         Result<std::string> got = broker_.Wait(ctx, kLong, req);
         cancel();
         return got;
       },
       "ticketbroker: canceled"},
      {"empty ticket",
       [this](const Request& req) {
         EXPECT_TRUE(broker_.Provide(req.RequestID, "").ok());
         return broker_.Wait(Background(), kLong, req);
       },
       "ticketbroker: canceled"},
      {"cancel all",
       [this](const Request& req) {
         auto waiting = waitAsync(req);
         std::this_thread::sleep_for(kWaitStarts);
         broker_.CancelAll();
         return waiting.get();
       },
       "ticketbroker: canceled"},
      {"cancel all before the wait starts",
       [this](const Request& req) {
         broker_.CancelAll();
         return broker_.Wait(Background(), kLong, req);
       },
       "ticketbroker: no waiter for request_id"},
  };
  for (const Case& c : cases) {
    Request req = begin();
    Result<std::string> got = c.run(req);
    EXPECT_EQ(errorOf(got).Text(), c.want) << c.name;
    EXPECT_TRUE(Is(broker_.Provide(req.RequestID, "late"), kErrNoWaiter)) << c.name;
  }
}

TEST_F(BrokerTest, CancelAllEndsEveryPendingRequest) {
  broker_.CancelAll();  // nothing pending: nothing happens
  std::vector<std::future<Result<std::string>>> waits;
  for (int i = 0; i < 3; i++) waits.push_back(waitAsync(begin()));
  std::this_thread::sleep_for(kWaitStarts);
  broker_.CancelAll();
  for (auto& w : waits) EXPECT_TRUE(Is(errorOf(w.get()), kErrCanceled));
}

// A ticket accepted before the wait's limit or the caller's context ran out is still
// handed over: its Provide has already reported success to the user interface.
TEST_F(BrokerTest, TicketThatCameFirstOutlivesAnEndedWait) {
  auto [ended, cancel] = WithCancel(Background());
  cancel();
  const struct {
    std::string name;
    Context ctx;
    std::chrono::milliseconds limit;
  } cases[] = {{"limit already over", Background(), 0ms}, {"context already ended", ended, kLong}};
  for (const auto& c : cases) {
    Request req = begin();
    EXPECT_TRUE(broker_.Provide(req.RequestID, "ticket-A").ok());
    EXPECT_EQ(broker_.Wait(c.ctx, c.limit, req).value_or("lost"), "ticket-A") << c.name;
  }
}

// Provide reported success, so the ticket must reach the Wait that starts afterwards.
TEST_F(BrokerTest, CancelAllKeepsAnAnsweredRequestForItsWait) {
  Request req = begin();
  EXPECT_TRUE(broker_.Provide(req.RequestID, "ticket-A").ok());
  broker_.CancelAll();
  EXPECT_EQ(broker_.Wait(Background(), kLong, req).value_or("lost"), "ticket-A");
  EXPECT_TRUE(Is(broker_.Provide(req.RequestID, "late"), kErrNoWaiter));
}

// Provide, CancelAll and the wait's own limit racing on many threads. Whatever wins, a
// Wait returns either the ticket that was accepted for it or one of the two ending
// errors; a ticket Provide accepted is never replaced by another; and every request has
// left the table afterwards.
TEST_F(BrokerTest, ProvideCancelAllAndTimerRace) {
  constexpr int kRounds = 200;
  constexpr int kPerRound = 8;
  for (int round = 0; round < kRounds; round++) {
    std::vector<Request> reqs;
    for (int i = 0; i < kPerRound; i++) reqs.push_back(begin());
    std::vector<std::thread> threads;
    std::vector<Result<std::string>> waited(kPerRound, Fail(brisdal::Error()));
    std::vector<int> accepted(kPerRound, 0);
    for (int i = 0; i < kPerRound; i++) {
      threads.emplace_back([&, i] {
        waited[i] = broker_.Wait(Background(), std::chrono::microseconds(50 * (i + round % 3)),
                                 reqs[i]);
      });
      threads.emplace_back([&, i] {
        accepted[i] = broker_.Provide(reqs[i].RequestID, "ticket-" + std::to_string(i)).ok();
      });
    }
    threads.emplace_back([&] { broker_.CancelAll(); });
    for (auto& t : threads) t.join();

    for (int i = 0; i < kPerRound; i++) {
      // A ticket that Provide accepted is never dropped.
      if (accepted[i]) {
        EXPECT_TRUE(waited[i].has_value()) << "round " << round << " request " << i;
      }
      if (waited[i]) {
        EXPECT_TRUE(accepted[i]) << "round " << round << " request " << i;
        EXPECT_EQ(*waited[i], "ticket-" + std::to_string(i));
      } else {
        const brisdal::Error& err = waited[i].error();
        EXPECT_TRUE(Is(err, kErrCanceled) || Is(err, kErrTimeout) || Is(err, kErrNoWaiter))
            << err.Text();
      }
      EXPECT_TRUE(Is(broker_.Provide(reqs[i].RequestID, "late"), kErrNoWaiter));
    }
  }
}

}  // namespace
}  // namespace brisdal::ticketbroker
