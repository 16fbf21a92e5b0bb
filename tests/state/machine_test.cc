/*
 * Checks the holder of the connection state and its detail text, which are read as one pair. Set
 * takes only a state and keeps or clears the text depending on it, while SetDetail and Fail
 * replace the text. The last test writes two pairs from one thread and reads from another, looking
 * for a mixed pair.
 */
#include "state/machine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

namespace brisdal::state {
namespace {

using Snapshot = std::pair<State, std::string>;

TEST(Machine, FreshHolderIsDisconnectedWithoutDetail) {
  Machine m;
  EXPECT_EQ(m.Get(), Snapshot(State::kDisconnected, ""));
  EXPECT_EQ(String(m.Get().first), "Disconnected");
}

TEST(Machine, DetailTextRules) {
  Machine m;
  m.Fail("dial failed");
  EXPECT_EQ(m.Get(), Snapshot(State::kError, "dial failed"));

  m.Set(State::kReconnecting);  // keeps the failure's text
  EXPECT_EQ(m.Get(), Snapshot(State::kReconnecting, "dial failed"));

  m.SetDetail(State::kReconnecting, "attempt 2/3");
  EXPECT_EQ(m.Get(), Snapshot(State::kReconnecting, "attempt 2/3"));

  m.Set(State::kConnected);  // clears it
  EXPECT_EQ(m.Get(), Snapshot(State::kConnected, ""));

  m.SetDetail(State::kDisconnecting, "bye");
  // An empty text replaces the old one; it does not mean that "bye" is kept.
  m.SetDetail(State::kDisconnected, "");
  EXPECT_EQ(m.Get(), Snapshot(State::kDisconnected, ""));
}

// A reader never sees one state with another state's text.
TEST(Machine, GetReadsStateAndTextTogether) {
  Machine m;
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    while (!stop.load()) {
      m.SetDetail(State::kReconnecting, "reconnecting");
      m.Fail("failed");
    }
  });
  for (int i = 0; i < 20000; i++) {
    auto [st, detail] = m.Get();
    const std::string want = st == State::kReconnecting ? "reconnecting" : "failed";
    // Until the writer's first pass the reader sees the initial state with an empty text, for
    // which want does not hold.
    if (st != State::kDisconnected) {
      EXPECT_EQ(detail, want);
    }
  }
  stop.store(true);
  writer.join();
}

}  // namespace
}  // namespace brisdal::state
