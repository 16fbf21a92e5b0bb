/*
 * Drives Registry::DialWithRacing with scripted fakes to settle which transport wins, when the
 * fallback starts and which error comes back. A fake answers its dials with one fixed outcome and
 * records the dials and connections, so the tests check what was attempted as well as what was
 * returned. The fixture registers the fakes, fills in a dial configuration and starts the race;
 * tests that loop over cases build a registry for each case instead. The last test covers plain
 * registration and lookup.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "core/transport/fake_transport.h"
#include "core/transport/registry.h"

namespace brisdal::transport {
namespace {

using namespace std::chrono_literals;
using Clock = Context::Clock;

// Two distinct errors, so that the returned one tells which transport's failure decided the race.
const Error kPrimaryFailed = Error::New("primary failed");
const Error kFallbackFailed = Error::New("fallback failed");

// The outcome is captured by value and given for whatever configuration is dialled; tests pass {}
// for a dial that connects with no delay set.
std::shared_ptr<FakeTransport> fake(std::string_view profile, FakeOutcome outcome) {
  return std::make_shared<FakeTransport>(std::string(profile),
                                         [outcome](const DialConfig&) { return outcome; });
}

// Waits up to a generous bound for cond; true when it held in time.
template <class Cond>
bool eventually(Cond cond) {
  const auto until = Clock::now() + 5s;
  // The condition is tried before the clock, so it runs at least once and one that already holds
  // returns without sleeping.
  while (!cond()) {
    if (Clock::now() > until) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

class RacingDial : public ::testing::Test {
 protected:
  // A null transport stays unregistered, which is how a test gets a race with a missing profile.
  // The pointers are kept so that tests can read the recorded dials afterwards.
  void use(std::shared_ptr<FakeTransport> primary, std::shared_ptr<FakeTransport> fallback) {
    primary_ = primary;
    fallback_ = fallback;
    if (primary_) registry_.Register(primary_);
    if (fallback_) registry_.Register(fallback_);
  }

  Result<std::shared_ptr<Conn>> dial(std::chrono::nanoseconds delay,
                                     const Context& ctx = Context()) {
    racing_.FallbackDelay = delay;
    DialConfig config;
    config.Endpoint = {.Host = "192.0.2.10", .Port = 443};
    config.ServerName = "node.example.net";
    // Matches neither profile: the race has to replace it with the name of the transport it dials,
    // which the tests check in the recorded configurations.
    config.Profile = "ignored";
    return registry_.DialWithRacing(ctx, racing_, config);
  }

  RacingConfig racing_{.Primary = std::string(kProfileQUIC), .Fallback = std::string(kProfileTLS)};
  std::shared_ptr<FakeTransport> primary_;
  std::shared_ptr<FakeTransport> fallback_;
  Registry registry_;  // last: joins its tasks before the fakes go
};

TEST_F(RacingDial, PrimaryWithinTheDelayWinsAlone) {
  // The primary needs 20ms of a 2s delay, so the fallback must not record a single dial.
  use(fake(kProfileQUIC, {.Delay = 20ms}), fake(kProfileTLS, {}));
  auto conn = dial(2s);
  ASSERT_TRUE(conn.has_value()) << conn.error().Text();
  EXPECT_EQ((*conn)->Profile(), kProfileQUIC);
  EXPECT_EQ((*conn)->RemoteAddr().String(), "192.0.2.10:443");
  EXPECT_TRUE(fallback_->Dials().empty());
  ASSERT_EQ(primary_->Dials().size(), 1u);
  const DialConfig seen = primary_->Dials()[0].Config;
  EXPECT_EQ(seen.Profile, kProfileQUIC);
  EXPECT_EQ(seen.ServerName, "node.example.net");
}

TEST_F(RacingDial, PrimaryFailureStartsTheFallbackAtOnce) {
  // The primary fails after 50ms while the delay is 10s, so only the failure can start the
  // fallback in time for the 5s bound below.
  use(fake(kProfileQUIC, {.Delay = 50ms, .Err = kPrimaryFailed}), fake(kProfileTLS, {}));
  const auto start = Clock::now();
  auto conn = dial(10s);
  ASSERT_TRUE(conn.has_value()) << conn.error().Text();
  EXPECT_EQ((*conn)->Profile(), kProfileTLS);
  EXPECT_LT(Clock::now() - start, 5s);  // long before the fallback delay
  ASSERT_EQ(fallback_->Dials().size(), 1u);
  EXPECT_EQ(fallback_->Dials()[0].Config.Profile, kProfileTLS);
  // The fallback must not have started before the primary's 50ms were over.
  EXPECT_GE(fallback_->Dials()[0].Start - primary_->Dials()[0].Start, 50ms);
}

TEST_F(RacingDial, DefaultDelayStartsTheFallbackWhilePrimaryHangs) {
  use(fake(kProfileQUIC, {.Delay = 60s}), fake(kProfileTLS, {}));
  // The delay counts from the start of the race, which may be a little before the
  // primary's own dial gets to run on its task.
  const auto start = Clock::now();
  // A zero delay selects kDefaultFallbackDelay; the primary is still hanging in its 60s when the
  // fallback wins.
  auto conn = dial(0ns);
  ASSERT_TRUE(conn.has_value()) << conn.error().Text();
  EXPECT_EQ((*conn)->Profile(), kProfileTLS);
  EXPECT_GE(fallback_->Dials()[0].Start - start, kDefaultFallbackDelay);
}

TEST_F(RacingDial, LatePrimaryConnectionIsClosedNeverReturned) {
  // The primary's handshake cannot be interrupted and completes after the fallback won.
  use(fake(kProfileQUIC, {.Delay = 300ms, .IgnoreCancel = true}), fake(kProfileTLS, {}));
  // The fallback starts after 10ms and wins, while the primary goes on to connect at 300ms
  // although the race is over.
  auto conn = dial(10ms);
  ASSERT_TRUE(conn.has_value()) << conn.error().Text();
  EXPECT_EQ((*conn)->Profile(), kProfileTLS);
  // The late connection appears only after dial has returned, hence the polling. The size is
  // tested first because it guards the access to the first element.
  EXPECT_TRUE(
      eventually([&] { return primary_->Conns().size() == 1 && primary_->Conns()[0]->Closed(); }));
  // Cleaning up after the loser must leave the winner open.
  EXPECT_FALSE(fallback_->Conns()[0]->Closed());
}

TEST_F(RacingDial, BothFailingReturnsTheLastError) {
  struct Case {
    FakeOutcome primary;
    FakeOutcome fallback;
    Error want;
  };
  // The fallback starts about 10ms into both races. In the first the primary fails at 10ms and the
  // fallback at about 110ms, so the fallback's error is the last; in the second the fallback fails
  // at once and the primary at 300ms, so the primary's is.
  const Case cases[] = {
      {{.Delay = 10ms, .Err = kPrimaryFailed},
       {.Delay = 100ms, .Err = kFallbackFailed},
       kFallbackFailed},
      {{.Delay = 300ms, .Err = kPrimaryFailed}, {.Err = kFallbackFailed}, kPrimaryFailed},
  };
  for (const Case& c : cases) {
    Registry registry;
    registry.Register(fake(kProfileQUIC, c.primary));
    registry.Register(fake(kProfileTLS, c.fallback));
    racing_.FallbackDelay = 10ms;
    auto conn = registry.DialWithRacing(Context(), racing_, DialConfig());
    ASSERT_FALSE(conn.has_value());
    EXPECT_EQ(conn.error(), c.want) << conn.error().Text();
  }
}

TEST_F(RacingDial, UnregisteredPrimaryFallsBackAtOnce) {
  use(nullptr, fake(kProfileTLS, {}));
  auto conn = dial(10s);
  ASSERT_TRUE(conn.has_value()) << conn.error().Text();
  EXPECT_EQ((*conn)->Profile(), kProfileTLS);
}

TEST_F(RacingDial, UnregisteredProfilesFail) {
  auto conn = dial(10ms);
  ASSERT_FALSE(conn.has_value());
  // The error names the fallback's profile, in line with the rule that the last failure is the one
  // returned.
  EXPECT_EQ(conn.error().Text(), "transport not registered: tls-tcp-443");
}

TEST_F(RacingDial, NoFallbackMeansOneDial) {
  // An empty fallback and one equal to the primary both rule out a second dial. The TLS fake is
  // registered all the same, so that a stray dial would show up in its record.
  for (const std::string& fallback : {std::string(), std::string(kProfileQUIC)}) {
    Registry registry;
    auto primary = fake(kProfileQUIC, {.Err = kPrimaryFailed});
    auto other = fake(kProfileTLS, {});
    registry.Register(primary);
    registry.Register(other);
    racing_.Fallback = fallback;
    racing_.FallbackDelay = 1ms;
    auto conn = registry.DialWithRacing(Context(), racing_, DialConfig());
    ASSERT_FALSE(conn.has_value());
    EXPECT_EQ(conn.error(), kPrimaryFailed);
    EXPECT_EQ(primary->Dials().size(), 1u);
    EXPECT_TRUE(other->Dials().empty());
  }
}

TEST_F(RacingDial, CallerDeadlineEndsTheRaceAndClosesLateConnections) {
  // Nothing connects within the caller's 50ms: the fallback starts at 1ms but hangs, and the
  // primary connects at 200ms in spite of the cancellation. By then nobody is left to take that
  // connection, so the race itself has to close it.
  use(fake(kProfileQUIC, {.Delay = 200ms, .IgnoreCancel = true}),
      fake(kProfileTLS, {.Delay = 60s}));
  auto [ctx, cancel] = WithTimeout(Context(), 50ms);
  auto conn = dial(1ms, ctx);
  cancel();
  ASSERT_FALSE(conn.has_value());
  EXPECT_EQ(conn.error(), kDeadlineExceeded);
  EXPECT_TRUE(
      eventually([&] { return primary_->Conns().size() == 1 && primary_->Conns()[0]->Closed(); }));
}

TEST(Registry, RegisterReplacesTheTransportOfTheSameProfile) {
  Registry registry;
  auto first = fake(kProfileQUIC, {});
  auto second = fake(kProfileQUIC, {});
  registry.Register(first);
  registry.Register(second);
  // Compares pointers, since both fakes carry the same profile. An unknown profile gives null.
  EXPECT_EQ(registry.Get(std::string(kProfileQUIC)), second);
  EXPECT_EQ(registry.Get(std::string(kProfileTLS)), nullptr);
}

}  // namespace
}  // namespace brisdal::transport
