#include "diag/ring.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace brisdal::diag {
namespace {

Event numbered(int n) {
  return Event{brisdal::Time::FromUnix(n), "INFO", "TEST", std::to_string(n), ""};
}

// The event names of a snapshot, which the tests set to the event's number.
std::vector<int> numbers(const std::vector<Event>& events) {
  std::vector<int> out;
  for (const Event& e : events) out.push_back(std::stoi(e.Event));
  return out;
}

std::vector<int> range(int first, int last) {
  std::vector<int> out;
  for (int n = first; n <= last; n++) out.push_back(n);
  return out;
}

TEST(Ring, KeepsTheNewestEventsOldestFirst) {
  const struct {
    int appended;
    int first_kept;
  } cases[] = {{0, 1}, {1, 1}, {3000, 1}, {3001, 2}, {7777, 4778}};
  for (const auto& c : cases) {
    Ring ring;
    for (int n = 1; n <= c.appended; n++) ring.Append(numbered(n));
    EXPECT_EQ(numbers(ring.Snapshot()), range(c.first_kept, c.appended)) << c.appended;
  }
}

TEST(Ring, AppendStampsAndRedacts) {
  Ring ring;
  const brisdal::Time before = brisdal::Time::Now();
  ring.Append(Event{{}, "INFO", " access_ticket=abcdefghijkl ", "secret: 0123456789abcdef",
                    "Authorization: Bearer t"});
  ring.Append(numbered(5));
  const std::vector<Event> got = ring.Snapshot();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_GE(got[0].Time, before);
  EXPECT_EQ(got[0].Component, "access_ticket=[REDACTED]");
  EXPECT_EQ(got[0].Event, "secret=[REDACTED]");
  EXPECT_EQ(got[0].Message, "Authorization: Bearer [REDACTED]");
  EXPECT_EQ(got[1].Time, brisdal::Time::FromUnix(5));  // a given time is kept
}

// A snapshot taken while another thread appends is always a run of consecutive events,
// oldest first, never longer than the capacity.
TEST(Ring, SnapshotsDuringAppends) {
  Ring ring;
  constexpr int kEvents = 10000;
  std::thread writer([&] {
    for (int n = 1; n <= kEvents; n++) ring.Append(numbered(n));
  });
  for (int i = 0; i < 200; i++) {
    const std::vector<int> got = numbers(ring.Snapshot());
    ASSERT_LE(got.size(), kRingCapacity);
    if (!got.empty()) {
      ASSERT_EQ(got, range(got.front(), got.front() + static_cast<int>(got.size()) - 1));
    }
  }
  writer.join();
  EXPECT_EQ(numbers(ring.Snapshot()), range(kEvents - 2999, kEvents));
}

}  // namespace
}  // namespace brisdal::diag
