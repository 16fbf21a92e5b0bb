/*
 * Exercises a bounded channel through its immediate calls, its waiting calls with a context, and
 * Close. Tests of waiting run the call on another thread, let it block for a moment, then make
 * room, send, cancel or close and expect it to return. An Error is true when it holds a failure,
 * so ASSERT_FALSE around Send asserts success.
 */
#include "base/chan.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace brisdal {
namespace {

using namespace std::chrono_literals;

// An upper bound for a wake-up, generous for loaded machines; a passing test waits only until the
// result is ready.
constexpr auto kPrompt = 10s;

TEST(Chan, TrySendDropsWhenFullAndOrderIsKept) {
  Chan<int> ch(2);
  EXPECT_TRUE(ch.TrySend(1));
  EXPECT_TRUE(ch.TrySend(2));
  EXPECT_FALSE(ch.TrySend(3));
  EXPECT_EQ(ch.Len(), 2u);
  EXPECT_EQ(ch.TryReceive(), 1);
  // Receiving 1 freed a slot, so 4 goes in behind 2; the refused 3 never appears.
  EXPECT_TRUE(ch.TrySend(4));
  EXPECT_EQ(ch.TryReceive(), 2);
  EXPECT_EQ(ch.TryReceive(), 4);
  EXPECT_EQ(ch.TryReceive(), std::nullopt);
}

TEST(Chan, MoveOnlyValues) {
  Chan<std::unique_ptr<int>> ch(1);
  ASSERT_FALSE(ch.Send(Background(), std::make_unique<int>(7)));
  Result<std::unique_ptr<int>> got = ch.Receive(Background());
  ASSERT_TRUE(got);
  EXPECT_EQ(**got, 7);
}

TEST(Chan, ReceiveWaitsForSender) {
  Chan<std::string> ch(1);
  auto receiver = std::async(std::launch::async, [&] { return ch.Receive(Background()); });
  // A thread that starts late also gives a timeout here, so slowness cannot fail this check.
  EXPECT_EQ(receiver.wait_for(20ms), std::future_status::timeout);
  ASSERT_FALSE(ch.Send(Background(), "line"));
  ASSERT_EQ(receiver.wait_for(kPrompt), std::future_status::ready);
  Result<std::string> got = receiver.get();
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, "line");
}

TEST(Chan, SendWaitsForRoom) {
  Chan<int> ch(1);
  ASSERT_TRUE(ch.TrySend(1));
  auto sender = std::async(std::launch::async, [&] { return ch.Send(Background(), 2); });
  EXPECT_EQ(sender.wait_for(20ms), std::future_status::timeout);
  // Taking 1 frees the only slot, which lets the blocked Send finish.
  EXPECT_EQ(ch.Receive(Background()).value(), 1);
  ASSERT_EQ(sender.wait_for(kPrompt), std::future_status::ready);
  EXPECT_TRUE(sender.get().ok());
  EXPECT_EQ(ch.TryReceive(), 2);
}

TEST(Chan, CancellationEndsBlockedSendAndReceive) {
  Chan<int> empty(1);
  Chan<int> full(1);
  ASSERT_TRUE(full.TrySend(0));
  auto [ctx, cancel] = WithCancel(Background());
  auto receiver = std::async(std::launch::async, [&, c = ctx] { return empty.Receive(c); });
  auto sender = std::async(std::launch::async, [&, c = ctx] { return full.Send(c, 1); });
  // Gives both calls time to block; one that starts later still ends with kCanceled, because an
  // ended context is looked at first.
  std::this_thread::sleep_for(20ms);
  cancel();
  ASSERT_EQ(receiver.wait_for(kPrompt), std::future_status::ready);
  ASSERT_EQ(sender.wait_for(kPrompt), std::future_status::ready);
  Result<int> got = receiver.get();
  ASSERT_FALSE(got);
  EXPECT_TRUE(Is(got.error(), kCanceled));
  EXPECT_TRUE(Is(sender.get(), kCanceled));
  EXPECT_EQ(full.Len(), 1u);  // the cancelled send left nothing behind
}

TEST(Chan, DeadlineEndsBlockedReceive) {
  Chan<int> ch(1);
  auto [ctx, cancel] = WithTimeout(Background(), 20ms);
  Result<int> got = ch.Receive(ctx);
  ASSERT_FALSE(got);
  EXPECT_TRUE(Is(got.error(), kDeadlineExceeded));
  // Called only after the check, so that the deadline and not cancel ends the wait.
  cancel();
}

// A value is ready in one channel and a slot is free in the other, yet both calls must report the
// cancellation and leave no value behind.
TEST(Chan, EndedContextWinsOverReadyChannel) {
  Chan<int> ch(1);
  ASSERT_TRUE(ch.TrySend(1));
  auto [ctx, cancel] = WithCancel(Background());
  cancel();
  EXPECT_TRUE(Is(ch.Receive(ctx).error(), kCanceled));
  Chan<int> room(1);
  EXPECT_TRUE(Is(room.Send(ctx, 1), kCanceled));
  EXPECT_EQ(room.Len(), 0u);
}

TEST(Chan, CloseWakesWaitersAndLeavesValuesToDrain) {
  Chan<int> ch(2);
  // Receive blocks only on an empty channel and Send only on a full one, so each needs its own.
  Chan<int> full(1);
  ASSERT_TRUE(full.TrySend(0));
  auto receiver = std::async(std::launch::async, [&] { return ch.Receive(Background()); });
  auto sender = std::async(std::launch::async, [&] { return full.Send(Background(), 1); });
  std::this_thread::sleep_for(20ms);
  ch.Close();
  full.Close();
  ASSERT_EQ(receiver.wait_for(kPrompt), std::future_status::ready);
  ASSERT_EQ(sender.wait_for(kPrompt), std::future_status::ready);
  EXPECT_TRUE(Is(receiver.get().error(), kChanClosed));
  EXPECT_TRUE(Is(sender.get(), kChanClosed));

  // Closed with values queued: they come out first, then kChanClosed, and no more go in.
  Chan<int> queued(2);
  ASSERT_TRUE(queued.TrySend(1));
  ASSERT_TRUE(queued.TrySend(2));
  queued.Close();
  // A second Close must change nothing.
  queued.Close();
  EXPECT_FALSE(queued.TrySend(3));
  EXPECT_TRUE(Is(queued.Send(Background(), 3), kChanClosed));
  EXPECT_EQ(queued.Receive(Background()).value(), 1);
  EXPECT_EQ(queued.TryReceive(), 2);
  EXPECT_TRUE(Is(queued.Receive(Background()).error(), kChanClosed));
  // TryReceive gives nullopt for a closed channel as for an empty one; only Receive tells them
  // apart.
  EXPECT_EQ(queued.TryReceive(), std::nullopt);
}

// Several producers and consumers through a small queue: every value arrives exactly once.
TEST(Chan, ManyProducersAndConsumers) {
  constexpr int kProducers = 4;
  constexpr int kConsumers = 4;
  constexpr int kPerProducer = 2000;
  // Four slots for 8000 values make both sides wait often.
  Chan<int> ch(4);
  std::vector<std::future<std::vector<int>>> consumers;
  for (int c = 0; c < kConsumers; ++c) {
    consumers.push_back(std::async(std::launch::async, [&] {
      std::vector<int> got;
      for (;;) {
        Result<int> v = ch.Receive(Background());
        // Receive fails only once the channel is closed and drained, which ends this consumer.
        if (!v) return got;
        got.push_back(*v);
      }
    }));
  }
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&, p] {
      for (int i = 0; i < kPerProducer; ++i) {
        // Values are unique across producers: the last is 3 * 2000 + 1999 = 7999, the final index
        // of seen.
        ASSERT_FALSE(ch.Send(Background(), p * kPerProducer + i));
      }
    });
  }
  for (auto& t : producers) t.join();
  // Closing before the joins would make pending Sends fail; without it the consumers would never
  // return and get() below would hang.
  ch.Close();
  std::vector<int> seen(kProducers * kPerProducer, 0);
  for (auto& c : consumers) {
    for (int v : c.get()) ++seen[v];
  }
  for (int v = 0; v < kProducers * kPerProducer; ++v) EXPECT_EQ(seen[v], 1) << v;
}

}  // namespace
}  // namespace brisdal
