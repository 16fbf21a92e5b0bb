#include "diag/aggregated_log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/errorf.h"
#include "diag/log.h"

namespace brisdal::diag {
namespace {

using std::chrono::seconds;

class AggregatedLogTest : public ::testing::Test {
 protected:
  AggregatedLogTest() { InitDefault(nullptr); }

  static std::vector<std::string> messages() {
    std::vector<std::string> out;
    for (const Event& e : Default()->EventRing().Snapshot()) {
      EXPECT_EQ(e.Event, "peer_refused");
      out.push_back(e.Message);
    }
    return out;
  }

  AggregatedLog::Options options_{.Level = kLevelWarn,
                                  .Component = "IPC",
                                  .Event = "peer_refused",
                                  .Summary = "refused %s connections from %s in the last %d s",
                                  .Interval = seconds(60),
                                  .MaxKeys = 2};
  AggregatedLog log_{options_};
  const AggregatedLog::Clock::time_point t0_ = AggregatedLog::Clock::now();
};

TEST_F(AggregatedLogTest, AFloodIsOneLineThenOneSummaryPerInterval) {
  for (int i = 0; i < 1235; ++i) log_.Note("uid=1001", "pid=7 uid=1001", t0_ + std::chrono::milliseconds(i));
  EXPECT_EQ(messages(), std::vector<std::string>{"pid=7 uid=1001"});
  EXPECT_EQ(log_.NextFlush(), t0_ + seconds(60));

  log_.Flush(t0_ + seconds(59));
  EXPECT_EQ(messages().size(), 1u);
  log_.Flush(t0_ + seconds(60));
  // The flood goes on: the next one is counted, not logged on its own.
  log_.Note("uid=1001", "pid=8 uid=1001", t0_ + seconds(61));
  log_.Flush(t0_ + seconds(125));
  EXPECT_EQ(messages(), (std::vector<std::string>{"pid=7 uid=1001",
                                                  "refused 1,234 connections from uid=1001 in the last 60 s",
                                                  "refused 1 connections from uid=1001 in the last 65 s"}));
}

TEST_F(AggregatedLogTest, AQuietIntervalForgetsTheSource) {
  log_.Note("uid=1001", "first", t0_);
  log_.Flush(t0_ + seconds(60));  // nothing counted: no summary, and forgotten
  EXPECT_EQ(log_.NextFlush(), std::nullopt);
  log_.Note("uid=1001", "again", t0_ + seconds(61));
  EXPECT_EQ(messages(), (std::vector<std::string>{"first", "again"}));
}

TEST_F(AggregatedLogTest, AnOverdueSummaryIsWrittenByTheNextOccurrence) {
  log_.Note("uid=1001", "first", t0_);
  log_.Note("uid=1001", "counted", t0_ + seconds(1));
  log_.Note("uid=1001", "counted", t0_ + seconds(90));
  EXPECT_EQ(messages(),
            (std::vector<std::string>{"first", "refused 1 connections from uid=1001 in the last 90 s"}));
}

TEST_F(AggregatedLogTest, SourcesBeyondTheTrackedOnesShareOneKey) {
  log_.Note("uid=1", "one", t0_);
  log_.Note("uid=2", "two", t0_);
  for (int uid = 3; uid < 100; ++uid) log_.Note(Sprintf("uid=%d", uid), "more", t0_);
  log_.Note("uid=1", "one again", t0_);
  log_.Flush(t0_ + seconds(60));
  EXPECT_EQ(messages(), (std::vector<std::string>{"one", "two", "more",
                                                  "refused 96 connections from other sources in the last 60 s",
                                                  "refused 1 connections from uid=1 in the last 60 s"}));
}

TEST(GroupThousandsTest, Digits) {
  const std::pair<uint64_t, const char*> cases[] = {
      {0, "0"}, {999, "999"}, {1000, "1,000"}, {1234567, "1,234,567"}, {100000, "100,000"}};
  for (const auto& [n, text] : cases) EXPECT_EQ(GroupThousands(n), text) << n;
}

}  // namespace
}  // namespace brisdal::diag
