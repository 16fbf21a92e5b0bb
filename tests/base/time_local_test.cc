#include "base/time_local.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace brisdal {
namespace {

// Runs a test in a fixed local zone and puts the process's zone back afterwards.
class LocalZone : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* tz = std::getenv("TZ")) saved_ = tz;
    setenv("TZ", "<+03>-3", 1);
    tzset();
  }
  void TearDown() override {
    if (saved_) {
      setenv("TZ", saved_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::optional<std::string> saved_;
};

TEST_F(LocalZone, StampsShowLocalTime) {
  const Time t = Time::Date(2025, 3, 7, 11, 5, 9, 42'999'999);  // UTC
  EXPECT_EQ(LocalTimestamp(t), "2025-03-07 14:05:09.042");
  EXPECT_EQ(LocalLogPrefix(t), "2025/03/07 14:05:09");
  // The offset a time carries does not matter, only its instant.
  EXPECT_EQ(LocalTimestamp(t.In(-7 * 3600)), "2025-03-07 14:05:09.042");
  EXPECT_EQ(t.Local().OffsetSeconds(), 3 * 3600);
  EXPECT_EQ(t.Local(), t);
}

TEST_F(LocalZone, StampsCrossTheDateLine) {
  const Time t = Time::Date(2024, 12, 31, 22, 0, 0, 0);
  EXPECT_EQ(LocalTimestamp(t), "2025-01-01 01:00:00.000");
}

}  // namespace
}  // namespace brisdal
