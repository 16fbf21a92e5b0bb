#include "diag/log.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "diag/log_dir.h"
#include "temp_dir.h"

namespace brisdal::diag {
namespace {

namespace fs = std::filesystem;

using testutil::ScopedEnv;

TEST(DefaultLogDir, FollowsTheDataRoot) {
  const struct {
    std::string name;
    std::optional<std::string> upper, mixed;
    fs::path want;
  } cases[] = {
      {"unset", std::nullopt, std::nullopt, "/var/lib/Brisdal/Client/logs"},
      {"empty", "", "", "/var/lib/Brisdal/Client/logs"},
      {"PROGRAMDATA", "/srv/data", std::nullopt, "/srv/data/Brisdal/Client/logs"},
      {"ProgramData", std::nullopt, "/opt/pd", "/opt/pd/Brisdal/Client/logs"},
  };
  for (const auto& c : cases) {
    // Both spellings are set or cleared in every row, so values from the machine running the test
    // cannot affect the result.
    ScopedEnv upper("PROGRAMDATA", c.upper);
    ScopedEnv mixed("ProgramData", c.mixed);
    EXPECT_EQ(DefaultLogDir(), c.want) << c.name;
  }
}

TEST(Default, CreatedOnceAndReplacedByInitDefault) {
  std::shared_ptr<Logger> first = Default();
  EXPECT_EQ(Default(), first);
  int hooked = 0;
  first->SetHook([&](const Event&) { hooked++; });
  Info("T", "before", "");

  std::shared_ptr<Logger> second = InitDefault(nullptr);
  // first still owns the old logger, so the new one cannot reuse its address and the comparison is
  // meaningful.
  EXPECT_NE(second, first);
  EXPECT_EQ(Default(), second);
  Info("T", "after", "");
  EXPECT_EQ(hooked, 1);  // the old hook went with the old logger
  // Only "after" is present: the ring starts afresh and "before" stayed in the old logger.
  ASSERT_EQ(second->EventRing().Snapshot().size(), 1u);
  EXPECT_EQ(second->EventRing().Snapshot()[0].Event, "after");
}

TEST(Default, PackageCallsLogAtTheirLevel) {
  // Starts with an empty ring, so the four calls below are its whole content.
  std::shared_ptr<Logger> logger = InitDefault(nullptr);
  Info("A", "i", "1");
  Warn("B", "w", "2");
  Error("C", "e", "3");
  InfoFields("D", "f", {{"k", "v"}});
  std::vector<std::string> got;
  for (const Event& e : logger->EventRing().Snapshot()) {
    got.push_back(e.Level + " " + e.Component + " " + e.Event + " " + e.Message);
  }
  EXPECT_EQ(got, (std::vector<std::string>{"INFO A i 1", "WARN B w 2", "ERROR C e 3",
                                           "INFO D f k=v"}));
}

TEST(MustInitFile, OpensTheDefaultFile) {
  TempDir tmp;
  // Must precede MustInitFile, which derives the log path from it. Declared after tmp, it is also
  // restored before the directory is removed.
  ScopedEnv upper("PROGRAMDATA", tmp.path().string());
  std::shared_ptr<Logger> logger = MustInitFile();
  EXPECT_EQ(Default(), logger);

  const fs::path path = tmp.path() / "Brisdal" / "Client" / "logs" / "brisdal-service.log";
  const std::vector<Event> ring = logger->EventRing().Snapshot();
  ASSERT_EQ(ring.size(), 1u);
  EXPECT_EQ(ring[0].Level, "INFO");
  EXPECT_EQ(ring[0].Component, "DIAG");
  EXPECT_EQ(ring[0].Event, "file_ready");
  EXPECT_EQ(ring[0].Message, "path=" + path.string());
  // The opening event goes to the file as well as the ring, so the new file holds exactly that one
  // line.
  EXPECT_EQ(ReadFile(path), ring[0].Format() + "\n");
  InitDefault(nullptr);  // closes the file before the directory goes
}

TEST(MustInitFile, SaysWhenTheFileCannotBeOpenedAndRetries) {
  TempDir tmp;
  WriteFile(tmp.path() / "plain", "");
  ScopedEnv upper("PROGRAMDATA", (tmp.path() / "plain").string());
  testing::internal::CaptureStderr();
  std::shared_ptr<Logger> logger = MustInitFile();
  EXPECT_NE(testing::internal::GetCapturedStderr().find("event log file off: mkdir "), std::string::npos);
  const std::vector<Event> ring = logger->EventRing().Snapshot();
  ASSERT_EQ(ring.size(), 1u);
  EXPECT_EQ(ring[0].Level, "WARN");
  EXPECT_EQ(ring[0].Component, "DIAG");
  EXPECT_EQ(ring[0].Event, "file_open_failed");
  EXPECT_EQ(ring[0].Message,
            "mkdir " + (tmp.path() / "plain" / "Brisdal" / "Client" / "logs").string() +
                ": not a directory; retrying");
  InitDefault(nullptr);
}

}  // namespace
}  // namespace brisdal::diag
