/*
 * Covers waiting on several channels at once. Select takes a context and a list of receive cases,
 * runs the handler of the one that fires and returns its index, or an error once the context ends.
 * The early tests settle which side wins when more than one thing is ready. The later ones use
 * that in loops, where closed channels drop out and rival consumers drain shared queues.
 */
#include "base/select.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <thread>

namespace brisdal {
namespace {

using namespace std::chrono_literals;

// An upper bound for steps that should finish at once; it is long so that a slow machine does not
// fail the test.
constexpr auto kPrompt = 10s;

TEST(Select, FirstReadyCaseInArgumentOrderWins) {
  Chan<int> a(1);
  Chan<std::string> b(1);
  ASSERT_TRUE(a.TrySend(1));
  ASSERT_TRUE(b.TrySend("x"));
  std::optional<int> got_a;
  std::optional<std::string> got_b;
  auto on_a = [&](std::optional<int> v) { got_a = v; };
  auto on_b = [&](std::optional<std::string> v) { got_b = v; };

  // Both channels hold a value, so argument order decides and index 0 is returned. Only the chosen
  // handler runs.
  Result<size_t> first = Select(Background(), Recv(&a, on_a), Recv(&b, on_b));
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, 0u);
  EXPECT_EQ(got_a, 1);
  EXPECT_EQ(got_b, std::nullopt);  // b's value stays queued

  // The first call emptied a, so b is now the only ready case and index 1 comes back.
  Result<size_t> second = Select(Background(), Recv(&a, on_a), Recv(&b, on_b));
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, 1u);
  EXPECT_EQ(got_b, "x");
}

TEST(Select, WakesForAValueSentLater) {
  Chan<int> a(1);
  Chan<int> b(1);
  std::optional<int> got;
  auto selected = std::async(std::launch::async, [&] {
    return Select(Background(), Recv(&a, [&](std::optional<int>) { ADD_FAILURE(); }),
                  Recv(&b, [&](std::optional<int> v) { got = v; }));
  });
  // The timeout shows that Select is still blocked while both channels are empty; the send below
  // must wake it.
  EXPECT_EQ(selected.wait_for(20ms), std::future_status::timeout);
  ASSERT_TRUE(b.TrySend(5));
  ASSERT_EQ(selected.wait_for(kPrompt), std::future_status::ready);
  EXPECT_EQ(selected.get().value(), 1u);
  EXPECT_EQ(got, 5);
}

TEST(Select, ContextWinsWhenNothingIsReady) {
  Chan<int> a(1);
  auto [ctx, cancel] = WithTimeout(Background(), 20ms);
  bool ran = false;
  Result<size_t> r = Select(ctx, Recv(&a, [&](std::optional<int>) { ran = true; }));
  ASSERT_FALSE(r);
  EXPECT_TRUE(Is(r.error(), kDeadlineExceeded));
  EXPECT_FALSE(ran);
  cancel();
}

TEST(Select, EndedContextWinsOverReadyCase) {
  Chan<int> a(1);
  ASSERT_TRUE(a.TrySend(1));
  auto [ctx, cancel] = WithCancel(Background());
  cancel();
  Result<size_t> r = Select(ctx, Recv(&a, [](std::optional<int>) { ADD_FAILURE(); }));
  ASSERT_FALSE(r);
  EXPECT_TRUE(Is(r.error(), kCanceled));
  // The value is still queued, so a refused Select takes nothing from its channels.
  EXPECT_EQ(a.Len(), 1u);
}

// A closed channel is ready with no value; a null channel is never ready. Together they
// let a loop over two queues stop listening to the one that closed.
TEST(Select, ClosedCaseFiresWithoutValueAndNullCaseNever) {
  Chan<int> stream(1);
  Chan<int> datagrams(1);
  Chan<int>* listen_stream = &stream;
  Chan<int>* listen_datagrams = &datagrams;
  // Sent before Close, this value is still delivered; the closed state is reported only after the
  // queue is empty.
  ASSERT_TRUE(stream.TrySend(1));
  stream.Close();
  auto producer = std::thread([&] {
    // The delay lets both stream events happen first, which the exact order expected at the end
    // relies on.
    std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(datagrams.TrySend(2));
    datagrams.Close();
  });

  std::vector<std::string> events;
  // Each round builds its cases from the current pointers, so a null set by a handler takes effect
  // in the next Select. Without it, the closed stream would be ready every time and, being listed
  // first, would keep datagrams from being served.
  while (listen_stream || listen_datagrams) {
    Result<size_t> r = Select(
        Background(),
        Recv(listen_stream,
             [&](std::optional<int> v) {
               if (v) {
                 events.push_back("stream " + std::to_string(*v));
               } else {
                 events.push_back("stream closed");
                 listen_stream = nullptr;
               }
             }),
        Recv(listen_datagrams, [&](std::optional<int> v) {
          if (v) {
            events.push_back("datagram " + std::to_string(*v));
          } else {
            events.push_back("datagrams closed");
            listen_datagrams = nullptr;
          }
        }));
    ASSERT_TRUE(r);
  }
  producer.join();
  EXPECT_EQ(events, (std::vector<std::string>{"stream 1", "stream closed", "datagram 2",
                                              "datagrams closed"}));
}

// Two selectors and a plain receiver compete for values from several producers: every
// value is handed to exactly one of them.
TEST(Select, CompetingWaitersShareValues) {
  // Values 0 to 2999 travel through a and 3000 to 5999 through b, so each value is its own index
  // into seen. Queues of two make the producers wait for consumers again and again.
  constexpr int kValues = 3000;
  Chan<int> a(2);
  Chan<int> b(2);
  std::vector<std::atomic<int>> seen(2 * kValues);
  auto [ctx, cancel] = WithCancel(Background());
  auto selector = [&, c = ctx] {
    auto count = [&](std::optional<int> v) {
      // An empty optional carries no index, so it must not be counted.
      if (v) ++seen[*v];
    };
    // Neither channel is closed here, so the loop ends only when cancel makes Select return an
    // error.
    while (Select(c, Recv(&a, count), Recv(&b, count))) {
    }
  };
  std::thread s1(selector), s2(selector);
  // This consumer takes from b only, competing there with both selectors.
  std::thread plain([&, c = ctx] {
    while (Result<int> v = b.Receive(c)) ++seen[*v];
  });
  std::thread pa([&] {
    for (int i = 0; i < kValues; ++i) ASSERT_FALSE(a.Send(Background(), i));
  });
  std::thread pb([&] {
    for (int i = kValues; i < 2 * kValues; ++i) ASSERT_FALSE(b.Send(Background(), i));
  });
  // The producers must be done before the queue lengths mean anything, as a queue can be empty for
  // a moment between two sends.
  pa.join();
  pb.join();
  // Wait until both queues are drained, then stop the consumers.
  while (a.Len() + b.Len() > 0) std::this_thread::sleep_for(1ms);
  cancel();
  // A value may have left its queue without being counted yet, so the counts are read only after
  // all consumers are joined. A count of 0 would mean a lost value, and 2 one delivered twice.
  s1.join();
  s2.join();
  plain.join();
  for (int v = 0; v < 2 * kValues; ++v) EXPECT_EQ(seen[v].load(), 1) << v;
}

}  // namespace
}  // namespace brisdal
