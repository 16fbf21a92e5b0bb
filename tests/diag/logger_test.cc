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
  const std::vector<Event> ring = logger_->EventRing().Snapshot();
  ASSERT_EQ(ring.size(), 2u);  // the event, and that the file is off
  EXPECT_EQ(ring[0].Event, "e");
  EXPECT_EQ(ring[1].Event, "file_off");
  EXPECT_EQ(hooked_.size(), 2u);
  fs::remove(tmp_.path());
}

// A sink that cannot write (a link planted at the log's name) is said to be off once, on
// standard error and in the ring, and to be back once the file opens again.
TEST(Logger, TheFileTurningOffAndBackOnIsSaidOnceEach) {
  TempDir tmp;
  WriteFile(tmp.path() / "target", "precious\n");
  fs::create_symlink(tmp.path() / "target", tmp.path() / "test.log");
  Logger logger(std::make_unique<FileSink>(tmp.path(), "test.log", 1 << 20, 5, std::chrono::milliseconds(0)));
  logger.Log("INFO", "T", "a", "");  // a sink never opened counts as off already
  fs::remove(tmp.path() / "test.log");
  logger.Log("INFO", "T", "b", "");
  WriteFile(tmp.path() / "other", "");
  fs::remove(tmp.path() / "test.log");
  fs::create_directory(tmp.path() / "test.log");  // now it turns off
  testing::internal::CaptureStderr();
  logger.Log("INFO", "T", "c", "");
  logger.Log("INFO", "T", "d", "");
  const std::string said = testing::internal::GetCapturedStderr();
  fs::remove(tmp.path() / "test.log");
  logger.Log("INFO", "T", "e", "");

  std::vector<std::string> events;
  for (const Event& e : logger.EventRing().Snapshot()) events.push_back(e.Level + " " + e.Event);
  EXPECT_EQ(events, (std::vector<std::string>{"INFO a", "INFO b", "INFO file_ready", "INFO c", "WARN file_off",
                                              "INFO d", "INFO e", "INFO file_ready"}));
  EXPECT_NE(said.find("event log file off: open " + (tmp.path() / "test.log").string()), std::string::npos);
  EXPECT_EQ(said.find("file off", said.find("file off") + 1), std::string::npos);  // once
  const std::string file = ReadFile(tmp.path() / "test.log");
  EXPECT_NE(file.find(" e"), std::string::npos);
  EXPECT_NE(file.find("file_ready"), std::string::npos);
  EXPECT_EQ(ReadFile(tmp.path() / "target"), "precious\n");
}

TEST(Logger, WithoutFile) {
  Logger logger(nullptr);
  logger.Log("INFO", "T", "e", "m");
  EXPECT_EQ(logger.EventRing().Snapshot().size(), 1u);
}

}  // namespace
}  // namespace brisdal::diag
