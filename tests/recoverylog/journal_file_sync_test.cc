// The journal must survive a power loss: the temporary file reaches stable storage
// before it is renamed over the journal, and the directory after the rename. This test
// binary interposes fsync to watch the order.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "recoverylog/journal_file.h"
#include "recoverylog/testing/temp_dir.h"

namespace {

struct SyncRecord {
  std::string path;              // what the descriptor named at the time of the fsync
  bool journal_existed = false;  // whether a file stood at the watched journal path
};

std::mutex g_mu;
std::string g_watched;  // the journal path; empty: record nothing
std::vector<SyncRecord> g_syncs;

}  // namespace

extern "C" int fsync(int fd) {
  using Fn = int (*)(int);
  static const Fn real = reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, "fsync"));
  {
    std::lock_guard lock(g_mu);
    if (!g_watched.empty()) {
      char target[PATH_MAX] = {};
      const std::string link = "/proc/self/fd/" + std::to_string(fd);
      const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
      g_syncs.push_back({n > 0 ? std::string(target, static_cast<size_t>(n)) : "",
                         ::access(g_watched.c_str(), F_OK) == 0});
    }
  }
  return real(fd);
}

namespace brisdal::recoverylog {
namespace {

TEST(JournalFileSync, FlushesTheFileBeforeTheRenameAndTheDirectoryAfter) {
  testutil::TempDir tmp;
  const std::string dir = std::filesystem::canonical(tmp.path()).string();
  const std::string path = dir + "/route-journal.json";
  {
    std::lock_guard lock(g_mu);
    g_watched = path;
    g_syncs.clear();
  }
  ASSERT_FALSE(Write(path, Journal{.Phase = kPhaseCapture}));
  std::lock_guard lock(g_mu);
  g_watched.clear();
  ASSERT_EQ(g_syncs.size(), 2u);
  EXPECT_EQ(g_syncs[0].path, path + ".tmp");
  EXPECT_FALSE(g_syncs[0].journal_existed);  // not renamed yet
  EXPECT_EQ(g_syncs[1].path, dir);
  EXPECT_TRUE(g_syncs[1].journal_existed);
}

// A deleted journal must stay deleted after a power loss, or the next start would undo
// changes long gone (or, worse, the same ones made again since).
TEST(JournalFileSync, ClearFlushesTheDirectoryAfterTheDelete) {
  testutil::TempDir tmp;
  const std::string dir = std::filesystem::canonical(tmp.path()).string();
  const std::string path = dir + "/route-journal.json";
  ASSERT_FALSE(Write(path, Journal{.Phase = kPhaseCapture}));
  {
    std::lock_guard lock(g_mu);
    g_watched = path;
    g_syncs.clear();
  }
  ASSERT_FALSE(Clear(path));
  std::lock_guard lock(g_mu);
  g_watched.clear();
  ASSERT_EQ(g_syncs.size(), 1u);
  EXPECT_EQ(g_syncs[0].path, dir);
  EXPECT_FALSE(g_syncs[0].journal_existed);
}

}  // namespace
}  // namespace brisdal::recoverylog
