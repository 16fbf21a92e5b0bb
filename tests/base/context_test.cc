/*
 * Grows trees of contexts from Background() with WithCancel, WithTimeout and WithDeadline, ends
 * one node by its cancel function or its deadline, and reads the effect through Err(), Done(),
 * Wait(), WaitFor() and callbacks registered with OnDone. An end travels down to descendants and
 * leaves parents and siblings alone. A ContextCallback handle owns its registration, so how long
 * it lives decides whether the callback may still run. The threaded tests therefore depend on the
 * order in which handles, captured state and threads go away.
 */
#include "base/context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "base/errorf.h"

namespace brisdal {
namespace {

using namespace std::chrono_literals;

// Generous bound for "happens promptly": no test depends on exact timing.
constexpr auto kPrompt = 10s;

TEST(Context, BackgroundNeverEnds) {
  Context bg = Background();
  EXPECT_FALSE(bg.Done());
  EXPECT_TRUE(bg.Err().ok());
  EXPECT_FALSE(bg.Deadline().has_value());
  // An ok result means that the wait ran out with the context still live; it does not mean that
  // the context ended.
  EXPECT_TRUE(bg.WaitFor(1ms).ok());
  bool ran = false;
  ContextCallback cb = bg.OnDone([&] { ran = true; });
  EXPECT_FALSE(ran);
}

TEST(Context, SentinelTextsAndIdentity) {
  EXPECT_EQ(kCanceled.Text(), "context canceled");
  EXPECT_EQ(kDeadlineExceeded.Text(), "context deadline exceeded");
  auto [ctx, cancel] = WithCancel(Background());
  cancel();
  Error wrapped = Errorf("read: %w", ctx.Err());
  EXPECT_TRUE(Is(wrapped, kCanceled));
  EXPECT_FALSE(Is(wrapped, kDeadlineExceeded));
}

TEST(Context, CancelEndsChildrenNotParent) {
  auto [parent, cancel_parent] = WithCancel(Background());
  auto [child, cancel_child] = WithCancel(parent);
  // The grandchild has its own deadline an hour away, so kCanceled below can only have come down
  // from the child.
  auto [grandchild, cancel_grandchild] = WithTimeout(child, 1h);
  auto [sibling, cancel_sibling] = WithCancel(parent);

  cancel_child();
  EXPECT_TRUE(Is(child.Err(), kCanceled));
  EXPECT_TRUE(Is(grandchild.Err(), kCanceled));
  EXPECT_FALSE(parent.Done());
  EXPECT_FALSE(sibling.Done());

  cancel_parent();
  cancel_parent();  // idempotent
  EXPECT_TRUE(Is(parent.Err(), kCanceled));
  EXPECT_TRUE(Is(sibling.Err(), kCanceled));
  cancel_grandchild();
  cancel_sibling();
}

TEST(Context, ChildCreatedFromEndedParentIsEnded) {
  auto [parent, cancel] = WithCancel(Background());
  cancel();
  // The parent has already ended and will send no further notice, so the child must take over its
  // state while it is being created.
  auto [child, cancel_child] = WithTimeout(parent, 1h);
  EXPECT_TRUE(Is(child.Err(), kCanceled));
  cancel_child();
}

TEST(Context, DeadlineIsTheEarlierOfOwnAndParent) {
  const auto now = Context::Clock::now();
  auto [parent, cancel_parent] = WithDeadline(Background(), now + 1h);
  auto [later, cancel_later] = WithDeadline(parent, now + 2h);
  auto [sooner, cancel_sooner] = WithDeadline(parent, now + 1min);
  auto [plain, cancel_plain] = WithCancel(parent);
  // The effective deadline is the minimum along the chain: min(1h, 2h) is 1h for later and min(1h,
  // 1min) is 1min for sooner, while plain sets none and inherits 1h.
  EXPECT_EQ(later.Deadline(), now + 1h);
  EXPECT_EQ(sooner.Deadline(), now + 1min);
  EXPECT_EQ(plain.Deadline(), now + 1h);
  cancel_parent();
  cancel_later();
  cancel_sooner();
  cancel_plain();
}

TEST(Context, PassedDeadlineEndsAtOnce) {
  auto [ctx, cancel] = WithTimeout(Background(), -1s);
  EXPECT_TRUE(Is(ctx.Err(), kDeadlineExceeded));
  cancel();
  // The first reason stays: cancelling after the deadline does not turn kDeadlineExceeded into
  // kCanceled.
  EXPECT_TRUE(Is(ctx.Err(), kDeadlineExceeded));
}

TEST(Context, DeadlineWakesWaiterAndCallbackOfDescendant) {
  auto [parent, cancel_parent] = WithTimeout(Background(), 30ms);
  auto [child, cancel_child] = WithCancel(parent);
  std::promise<void> fired;
  // The promise is declared before the handle and so outlives it. A second run would throw from
  // set_value, since a promise can be satisfied once.
  ContextCallback cb = child.OnDone([&] { fired.set_value(); });
  auto waiter = std::async(std::launch::async, [c = child] { return c.Wait(); });

  ASSERT_EQ(waiter.wait_for(kPrompt), std::future_status::ready);
  EXPECT_TRUE(Is(waiter.get(), kDeadlineExceeded));
  // The waiter and the callback may be served in either order, so a finished waiter does not prove
  // that the callback has run; it gets its own bounded wait.
  EXPECT_EQ(fired.get_future().wait_for(kPrompt), std::future_status::ready);
  EXPECT_TRUE(Is(parent.Err(), kDeadlineExceeded));
  cancel_child();
  cancel_parent();
}

TEST(Context, WaitForReturnsEarlyOnCancel) {
  auto [ctx, cancel] = WithCancel(Background());
  std::thread canceller([&cancel = cancel] {
    std::this_thread::sleep_for(20ms);
    cancel();
  });
  const auto start = Context::Clock::now();
  Error err = ctx.WaitFor(1h);
  EXPECT_TRUE(Is(err, kCanceled));
  EXPECT_LT(Context::Clock::now() - start, 1h);
  canceller.join();
}

TEST(Context, CallbackRegisteredAfterEndRunsAtOnce) {
  auto [ctx, cancel] = WithCancel(Background());
  cancel();
  int runs = 0;
  // The callback runs inside OnDone on the calling thread, which is why a plain int can be checked
  // on the next line.
  ContextCallback cb = ctx.OnDone([&] { ++runs; });
  EXPECT_EQ(runs, 1);
}

TEST(Context, CallbackRunsOnceAndUnregisteredOneNever) {
  auto [ctx, cancel] = WithCancel(Background());
  int kept = 0, dropped = 0, reset = 0;
  ContextCallback keep = ctx.OnDone([&] { ++kept; });
  { ContextCallback gone = ctx.OnDone([&] { ++dropped; }); }
  ContextCallback early = ctx.OnDone([&] { ++reset; });
  early.Reset();
  cancel();
  cancel();
  EXPECT_EQ(kept, 1);
  EXPECT_EQ(dropped, 0);
  EXPECT_EQ(reset, 0);
}

TEST(Context, CallbackMayDropItsOwnHandleAndUseTheContext) {
  auto [ctx, cancel] = WithCancel(Background());
  // Declared ahead of the registration because the lambda refers to it, and the callback runs only
  // after the assignment is complete.
  ContextCallback self;
  Error seen;
  self = ctx.OnDone([&, c = ctx] {
    seen = c.Err();
    self.Reset();  // must not wait for itself
  });
  cancel();
  EXPECT_TRUE(Is(seen, kCanceled));
}

// Destroying a handle while its callback runs on another thread waits for the callback,
// so state the callback uses can be destroyed right after the handle.
TEST(Context, HandleDestructionWaitsForRunningCallback) {
  auto [ctx, cancel] = WithCancel(Background());
  std::promise<void> entered;
  std::atomic<bool> finished{false};
  auto handle = std::make_unique<ContextCallback>(ctx.OnDone([&] {
    entered.set_value();
    std::this_thread::sleep_for(50ms);
    finished = true;
  }));
  std::thread canceller([&cancel = cancel] { cancel(); });
  // Resetting the handle before the callback has started could simply unregister it, and finished
  // would stay false. Waiting for entered makes sure that the reset meets a running callback.
  entered.get_future().wait();
  handle.reset();
  EXPECT_TRUE(finished);
  canceller.join();
}

TEST(Context, AbandonedChildDetachesFromParent) {
  auto [parent, cancel_parent] = WithCancel(Background());
  // The callback owns the token, so this weak pointer tells whether the callback's captures have
  // been destroyed without keeping them alive itself.
  std::weak_ptr<int> probe;
  {
    auto [child, cancel_child] = WithCancel(parent);
    auto token = std::make_shared<int>(0);
    probe = token;
    ContextCallback cb = child.OnDone([token] {});
  }
  EXPECT_TRUE(probe.expired());
  cancel_parent();  // no child left to notify; must not touch freed state (ASan)
}

// Many threads derive children, register and drop callbacks and cancel while the root is
// cancelled midway: every callback kept registered runs exactly once, dropped ones at most
// once, and nothing touches freed state (run under ASan).
TEST(Context, ConcurrentCancelAndRegister) {
  constexpr int kThreads = 8;
  constexpr int kPerThread = 30;
  for (int round = 0; round < 20; ++round) {
    auto [root, cancel_root] = WithCancel(Background());
    // One counter per child, at t * 30 + i: thread 2, step 5 uses slot 65. The vector never grows,
    // so the references held by callbacks stay valid, and it is declared before kept so that it
    // outlives the handles.
    std::vector<std::atomic<int>> runs(kThreads * kPerThread);
    std::vector<std::vector<ContextCallback>> kept(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t, root = root, cancel_root = cancel_root] {
        for (int i = 0; i < kPerThread; ++i) {
          auto [child, cancel_child] = WithCancel(root);
          std::atomic<int>& slot = runs[t * kPerThread + i];
          ContextCallback cb = child.OnDone([&slot] { ++slot; });
          if (i % 3 == 2) continue;  // dropped at once
          if (i % 3 == 1) cancel_child();
          kept[t].push_back(std::move(cb));
          // Step 15 leaves remainder 0 modulo 3, so thread 0 does get here instead of taking the
          // continue above. Kept children that were not cancelled themselves rely on this call to
          // end.
          if (t == 0 && i == kPerThread / 2) cancel_root();
        }
      });
    }
    for (auto& th : threads) th.join();
    ASSERT_TRUE(Is(root.Err(), kCanceled));
    for (int k = 0; k < kThreads * kPerThread; ++k) {
      // Taking k modulo 30 gives back the step i: slot 65 is step 5, remainder 2, a dropped
      // handle. Its callback may still have run if the root had ended by then, so both 0 and 1 are
      // accepted.
      if (k % kPerThread % 3 == 2) {
        EXPECT_LE(runs[k].load(), 1) << k;
      } else {
        EXPECT_EQ(runs[k].load(), 1) << k;
      }
    }
  }
}

}  // namespace
}  // namespace brisdal
