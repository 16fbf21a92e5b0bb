// The dispatcher under Wine's real service control manager, driven through sc.exe as the
// installer drives it: a service of the test's own under a unique name, created,
// started, asked, stopped and deleted, and removed again whatever happens.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "base/encoding.h"
#include "base/random.h"
#include "base/windows/wide.h"
#include "service/service_host.h"
#include "service/windows/sc_control.h"

namespace brisdal::service {
namespace {

using namespace std::chrono_literals;

std::filesystem::path ownDirectory() {
  wchar_t path[MAX_PATH];
  const DWORD n = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
  return std::filesystem::path(std::wstring(path, n)).parent_path();
}

bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(200ms);
  }
  return true;
}

// Stops and deletes the service when the test ends, however it ends.
class ServiceCleanup {
 public:
  ServiceCleanup(ScTool sc, std::string name) : sc_(std::move(sc)), name_(std::move(name)) {}
  ~ServiceCleanup() {
    (void)sc_({"stop", name_});
    (void)sc_({"delete", name_});
  }

 private:
  ScTool sc_;
  std::string name_;
};

TEST(ScmSystemTest, DispatcherRunsUnderTheServiceControlManager) {
  const std::string name = "BrisdalTest" + HexEncode(RandomBytes(6).value());
  const std::filesystem::path dir = ownDirectory();
  const std::string exe = (dir / "scm_test_service.exe").string();
  const std::string log = (dir / (name + ".log")).string();
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string file = entry.path().filename().string();
    if (file.rfind("BrisdalTest", 0) == 0 && entry.path().extension() == ".log") std::filesystem::remove(entry, ignored);
  }
  const ScTool sc = SystemScTool(60s);
  const ScControl svc(sc, name);

  ServiceCleanup cleanup(sc, name);
  const ToolResult created =
      sc({"create", name, "binPath=", "\"" + exe + "\" " + name + " \"" + log + "\"", "start=", "demand"});
  ASSERT_FALSE(created.Err) << created.Err.Text() << " " << created.Output;
  EXPECT_TRUE(svc.Exists());
  EXPECT_TRUE(svc.Stopped());
  EXPECT_FALSE(svc.Running());

  const ToolResult started = svc.Start();
  ASSERT_FALSE(started.Err) << started.Err.Text() << " " << started.Output;
  ASSERT_TRUE(waitFor([&] { return svc.Running(); }, 30s));

  const ToolResult stopped = svc.Stop();
  EXPECT_FALSE(stopped.Err) << stopped.Err.Text() << " " << stopped.Output;
  EXPECT_TRUE(waitFor([&] { return svc.Stopped(); }, 30s));

  std::ifstream in(log);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("service=true\n"), std::string::npos) << text.str();
  EXPECT_NE(text.str().find("control 1 0\n"), std::string::npos) << text.str();

  const ToolResult deleted = svc.Delete();
  EXPECT_FALSE(deleted.Err) << deleted.Err.Text() << " " << deleted.Output;
  EXPECT_TRUE(waitFor([&] { return svc.Absent(); }, 30s));
  EXPECT_FALSE(svc.Exists());
  // Under Wine the service's process may hold its log for a while after STOPPED: an
  // earlier run's log is removed at the next start.
}

TEST(ScmSystemTest, AConsoleProcessIsNoService) {
  Result<bool> started = StartedAsService();
  ASSERT_TRUE(started) << started.error().Text();
  EXPECT_FALSE(*started);
}

}  // namespace
}  // namespace brisdal::service
