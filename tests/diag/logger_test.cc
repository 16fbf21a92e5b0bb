#include "diag/logger.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "temp_dir.h"

namespace brisdal::diag {
namespace {

namespace fs = std::filesystem;

class LoggerTest : public ::testing::Test {
 protected:
  LoggerTest() {
    auto sink = NewFileSink(tmp_.path(), "test.log", 1 << 20, 5);
    EXPECT_TRUE(sink.has_value());
    logger_ = std::make_unique<Logger>(std::move(*sink));
    logger_->SetHook([this](const Event& e) { hooked_.push_back(e); });
  }

  fs::path file() const { return tmp_.path() / "test.log"; }

  TempDir tmp_;
  std::unique_ptr<Logger> logger_;
  std::vector<Event> hooked_;
};

// Ring, file and hook see the same redacted event.
TEST_F(LoggerTest, EveryOutputGetsTheRedactedEvent) {
  const brisdal::Time before = brisdal::Time::Now();
  logger_->Log("WARN", "AUTH access_ticket=abcdefghijkl", "Authorization: Bearer abc",
               "  ticket eyJhbGciOiJ.eyJzdWIiOiJ.c2ln  ");
  const std::vector<Event> ring = logger_->EventRing().Snapshot();
  ASSERT_EQ(ring.size(), 1u);
  const Event& e = ring[0];
  EXPECT_GE(e.Time, before);
  EXPECT_EQ(e.Level, "WARN");
  EXPECT_EQ(e.Component, "AUTH access_ticket=[REDACTED]");
  EXPECT_EQ(e.Event, "Authorization: Bearer [REDACTED]");
  EXPECT_EQ(e.Message, "ticket [REDACTED_JWT]");

  ASSERT_EQ(hooked_.size(), 1u);
  EXPECT_EQ(hooked_[0].Format(), e.Format());
  EXPECT_EQ(ReadFile(file()), e.Format() + "\n");
}

// Fields sanitizes values only; the message as a whole is sanitized again, which catches
// a secret split between key and value.
TEST_F(LoggerTest, InfoFieldsRedactsTheJoinedMessage) {
  logger_->InfoFields("IPC", "request",
                      {{"type", "connect"}, {"secret", "0123456789abcdef"}, {"id", "9"}});
  const std::vector<Event> ring = logger_->EventRing().Snapshot();
  ASSERT_EQ(ring.size(), 1u);
  EXPECT_EQ(ring[0].Level, "INFO");
  EXPECT_EQ(ring[0].Message, "id=9 secret=[REDACTED] type=connect");
}

TEST_F(LoggerTest, HookCanBeReplacedAndRemoved) {
  std::vector<std::string> second;
  logger_->Log("INFO", "T", "one", "");
  logger_->SetHook([&](const Event& e) { second.push_back(e.Event); });
  logger_->Log("INFO", "T", "two", "");
  logger_->SetHook(nullptr);
  logger_->Log("INFO", "T", "three", "");
  EXPECT_EQ(hooked_.size(), 1u);
  EXPECT_EQ(second, std::vector<std::string>{"two"});
  EXPECT_EQ(logger_->EventRing().Snapshot().size(), 3u);
}

// The hook runs with no logger lock held, so it may use the logger's other members.
TEST_F(LoggerTest, HookMayUseTheLogger) {
  size_t seen = 0;
  logger_->SetHook([&](const Event&) {
    seen = logger_->EventRing().Snapshot().size();
    logger_->SetHook(nullptr);
  });
  logger_->Log("INFO", "T", "e", "");
  logger_->Log("INFO", "T", "f", "");
  EXPECT_EQ(seen, 1u);
}

TEST_F(LoggerTest, FileFailureStillReachesRingAndHook) {
  fs::remove_all(tmp_.path());
  WriteFile(tmp_.path(), "");  // the directory is now a file: the sink cannot write
  logger_->Log("ERROR", "T", "e", "m");
  EXPECT_EQ(logger_->EventRing().Snapshot().size(), 1u);
  EXPECT_EQ(hooked_.size(), 1u);
  fs::remove(tmp_.path());
}

TEST(Logger, WithoutFile) {
  Logger logger(nullptr);
  logger.Log("INFO", "T", "e", "m");
  EXPECT_EQ(logger.EventRing().Snapshot().size(), 1u);
}

}  // namespace
}  // namespace brisdal::diag
