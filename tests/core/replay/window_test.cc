/*
 * Feeds epoch and sequence pairs to the replay window and compares each answer with the expected
 * one; an Error that tests false, with empty text, means accepted. The tables pin down the edges:
 * within an epoch, a number passes if it is unseen and less than the window size behind the
 * highest accepted one. Each call both tests and marks, so the order of steps within a case
 * matters. A random run then compares the window with a simple slot model, and a threaded run
 * checks that racing callers cannot both claim one number.
 */
#include "core/replay/window.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace brisdal::replay {
namespace {

struct Step {
  uint32_t epoch;
  uint64_t sequence;
  std::string want;  // empty: accepted
};

// The steps share the caller's window, so a call continues from the state the previous one left. A
// mismatch does not stop the run, and later steps may then fail as a consequence.
void runSteps(Window& window, const std::vector<Step>& steps, const std::string& name) {
  for (const auto& step : steps) {
    EXPECT_EQ(window.CheckAndMark(step.epoch, step.sequence).Text(), step.want)
        << name << ": epoch " << step.epoch << " sequence " << step.sequence;
  }
}

TEST(Window, Scenarios) {
  struct Case {
    std::string name;
    uint64_t size;
    std::vector<Step> steps;
  } cases[] = {
      {"first number is anything, then duplicates",
       1024,
       {{0, 1000, ""},
        {0, 1000, "replay: duplicate sequence 1000"},
        {0, 0, ""},
        {0, 0, "replay: duplicate sequence 0"}}},
      {"window edge",
       1024,
       {{0, 5000, ""}, {0, 3977, ""}, {0, 3976, "replay: sequence too old (3976)"}}},
      {"out of order within the window",
       1024,
       {{0, 10, ""},
        {0, 8, ""},
        {0, 9, ""},
        {0, 7, ""},
        {0, 10, "replay: duplicate sequence 10"},
        {0, 8, "replay: duplicate sequence 8"},
        {0, 9, "replay: duplicate sequence 9"},
        {0, 7, "replay: duplicate sequence 7"}}},
      {"jump of exactly the window size forgets everything",
       1024,
       {{0, 10, ""}, {0, 1034, ""}, {0, 10, "replay: sequence too old (10)"}}},
      {"jump of one less keeps the oldest",
       1024,
       {{0, 10, ""}, {0, 1033, ""}, {0, 10, "replay: duplicate sequence 10"}, {0, 11, ""}}},
      {"size 0 means 1024",
       0,
       {{0, 2000, ""}, {0, 977, ""}, {0, 976, "replay: sequence too old (976)"}}},
      {"a size beyond the largest is the largest",
       UINT64_MAX,
       {{0, 70000, ""}, {0, 4465, ""}, {0, 4464, "replay: sequence too old (4464)"}}},
      {"size not a multiple of 64",
       100,
       {{0, 5, ""},
        {0, 120, ""},
        {0, 21, ""},
        {0, 20, "replay: sequence too old (20)"},
        {0, 133, ""},
        {0, 34, ""},
        {0, 120, "replay: duplicate sequence 120"}}},
      {"later epoch starts over, earlier is refused",
       1024,
       {{4, 50, ""},
        {3, 1, "replay: epoch too old (3 < 4)"},
        {5, 50, ""},
        {5, 0, ""},
        {4, 51, "replay: epoch too old (4 < 5)"}}},
      {"highest sequence number",
       1024,
       {{0, UINT64_MAX - 1, ""},
        {0, UINT64_MAX, ""},
        {0, UINT64_MAX, "replay: duplicate sequence 18446744073709551615"}}},
  };
  for (const auto& c : cases) {
    Window window(c.size);
    runSteps(window, c.steps, c.name);
  }
}

// Had the refused 5000 moved the front, 99 would be 4901 behind it and too old; it passes because
// the highest is still 100.
TEST(Window, RefusalLeavesWindowUnchanged) {
  Window window(1024);
  runSteps(window, {{2, 100, ""}, {1, 5000, "replay: epoch too old (1 < 2)"}, {2, 99, ""}},
           "refusal");
}

TEST(Window, ResetForgets) {
  Window window(1024);
  runSteps(window, {{1, 0, ""}, {1, 0, "replay: duplicate sequence 0"}}, "before reset");
  window.Reset(1);
  runSteps(window, {{1, 0, ""}}, "after reset");
  // Reset sets the epoch floor by itself: 6 is refused before any number of epoch 7 has been
  // accepted.
  window.Reset(7);
  runSteps(window, {{6, 0, "replay: epoch too old (6 < 7)"}, {7, 0, ""}}, "new epoch");
}

TEST(Window, CloneIsIndependent) {
  auto window = NewWindow(0);
  runSteps(*window, {{1, 2000, ""}, {1, 1990, ""}}, "source");
  auto clone = window->Clone();
  runSteps(*window, {{1, 1991, ""}}, "source after clone");
  // 1991 is still new here although the source has marked it. 977 is 1023 behind 2000 and 976 is
  // 1024 behind, so the clone kept the size and the highest number too.
  runSteps(*clone,
           {{1, 1990, "replay: duplicate sequence 1990"},
            {1, 1991, ""},
            {1, 977, ""},
            {1, 976, "replay: sequence too old (976)"}},
           "clone");
  runSteps(*window, {{1, 1992, ""}}, "source unaffected by clone");
}

// The window as first written down: one flag per slot, slot i standing for highest - i,
// shifted on every advance. The real window must agree with it on every input.
class ReferenceWindow {
 public:
  // The size must be at least 1, because slot 0 is written without a check.
  explicit ReferenceWindow(uint64_t size) : slots_(size, false) {}

  bool CheckAndMark(uint64_t s) {
    const uint64_t size = slots_.size();
    if (!have_) {
      highest_ = s;
      have_ = true;
      std::fill(slots_.begin(), slots_.end(), false);
      slots_[0] = true;
      return true;
    }
    if (s > highest_) {
      const uint64_t d = s - highest_;
      if (d < size) {
        // Runs from the top down so that each slot is read before it is overwritten. With size 4
        // and d = 2, slot 3 takes slot 1 and slot 2 takes slot 0. As d is at least 1, the unsigned
        // index cannot wrap.
        for (uint64_t i = size - 1; i >= d; i--) slots_[i] = slots_[i - d];
        for (uint64_t i = 0; i < d; i++) slots_[i] = false;
      } else {
        std::fill(slots_.begin(), slots_.end(), false);
      }
      highest_ = s;
      slots_[0] = true;
      return true;
    }
    const uint64_t d = highest_ - s;
    if (d >= size || slots_[d]) return false;
    slots_[d] = true;
    return true;
  }

 private:
  std::vector<bool> slots_;
  uint64_t highest_ = 0;
  bool have_ = false;
};

TEST(Window, AgreesWithSlotByslotModel) {
  std::mt19937_64 rng(12345);
  for (uint64_t size : {1, 3, 63, 64, 65, 100, 128, 1024}) {
    Window window(size);
    ReferenceWindow reference(size);
    uint64_t base = 1000;
    for (int i = 0; i < 20000; i++) {
      // Mostly near the front, sometimes far behind or far ahead.
      const uint64_t spread = 3 * size + 3;
      // Subtracting at most base keeps the unsigned result from wrapping. With size 64 and base
      // 1000 this gives 872 to 1066, which covers too old, in the window and ahead.
      uint64_t s = base + rng() % spread - std::min<uint64_t>(base, 2 * size);
      if (rng() % 50 == 0) s += rng() % (4 * size + 200);
      base = std::max(base, s);
      const bool want = reference.CheckAndMark(s);
      ASSERT_EQ(!window.CheckAndMark(0, s), want)
          << "size " << size << " step " << i << " sequence " << s;
    }
  }
}

TEST(Window, ConcurrentCallersAcceptEachNumberOnce) {
  // The window is larger than the range of numbers, so a thread that lags behind is refused only
  // for duplicates, never for age. That makes the expected total exactly kNumbers.
  Window window(4096);
  constexpr int kThreads = 4;
  constexpr uint64_t kNumbers = 4000;
  std::atomic<uint64_t> accepted{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; t++) {
    threads.emplace_back([&] {
      for (uint64_t s = 0; s < kNumbers; s++) {
        if (!window.CheckAndMark(1, s)) accepted++;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(accepted.load(), kNumbers);
}

}  // namespace
}  // namespace brisdal::replay
