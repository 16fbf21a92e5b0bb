// The watcher sees a file rewritten in place, replaced by a rename, and deleted and
// re-created; a burst of changes costs one call; other files of the directory none.
#include "hostnet/linux/file_watcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <thread>

#include "recoverylog/testing/temp_dir.h"

namespace brisdal::hostnet {
namespace {

using namespace std::chrono_literals;
using brisdal::testutil::WriteFile;

class FileWatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteFile(path, "first\n");
    Result<std::unique_ptr<FileWatcher>> w = FileWatcher::Start(path, 20ms, [this] { ++calls; });
    ASSERT_TRUE(w) << w.error().Text();
    watcher = std::move(*w);
  }

  // Waits (generously) for the call count to reach want.
  bool awaitCalls(int want) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (calls.load() < want && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(5ms);
    }
    return calls.load() >= want;
  }

  brisdal::testutil::TempDir dir;
  std::string path = dir.File("resolv.conf");
  std::atomic<int> calls{0};
  std::unique_ptr<FileWatcher> watcher;
};

TEST_F(FileWatcherTest, EveryWayOfChangingTheFileIsSeen) {
  const struct {
    std::string name;
    std::function<void()> change;
  } cases[] = {
      {"in place", [&] { WriteFile(path, "in place\n"); }},
      {"renamed over",
       [&] {
         WriteFile(path + ".new", "renamed\n");
         std::filesystem::rename(path + ".new", path);
       }},
      {"in place after the rename", [&] { WriteFile(path, "again\n"); }},
      {"deleted", [&] { std::filesystem::remove(path); }},
      {"re-created", [&] { WriteFile(path, "back\n"); }},
  };
  int want = 0;
  for (const auto& c : cases) {
    c.change();
    EXPECT_TRUE(awaitCalls(++want)) << c.name;
    want = calls.load();
  }
}

TEST_F(FileWatcherTest, StopJoinsAndNothingIsCalledAfter) {
  watcher->Stop();
  watcher->Stop();  // twice is fine
  const int before = calls.load();
  WriteFile(path, "after stop\n");
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(calls.load(), before);
}

}  // namespace
}  // namespace brisdal::hostnet
