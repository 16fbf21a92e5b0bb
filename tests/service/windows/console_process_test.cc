// brisdal-service.exe in console mode and brisdalctl.exe, as separate processes under the
// Windows build: the named pipe served by the real executable, driven by the real client.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "base/run.h"
#include "base/windows/command_line.h"
#include "base/windows/owned_handle.h"
#include "base/windows/wide.h"
#include "ipc/control_server.h"

namespace brisdal::service {
namespace {

using namespace std::chrono_literals;

// The console service, ended with the test: Wine cannot send it a console event, and the
// test's data root holds nothing that a clean stop would have to restore.
class ConsoleService {
 public:
  explicit ConsoleService(const std::string& pipe) {
    std::wstring command_line = Widen(BuildCommandLine(BRISDAL_SERVICE_BIN, {"-console", "-pipe", pipe}));
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    EXPECT_TRUE(::CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                                 nullptr, nullptr, &startup, &process))
        << ::GetLastError();
    process_.Reset(process.hProcess);
    ::CloseHandle(process.hThread);
  }
  ~ConsoleService() {
    if (!process_.Valid()) return;
    ::TerminateProcess(process_.Get(), 0);
    ::WaitForSingleObject(process_.Get(), INFINITE);
  }
  bool Running() const { return process_.Valid() && ::WaitForSingleObject(process_.Get(), 0) == WAIT_TIMEOUT; }

 private:
  OwnedHandle process_;
};

Result<std::string> Ctl(const std::string& pipe, std::vector<std::string> args) {
  args.insert(args.begin(), {"--socket", pipe});
  return brisdal::Run(Background(), BRISDALCTL_BIN, args);
}

TEST(ConsoleProcessOnWindows, TheControllerDrivesARunningConsoleService) {
  ipc::TempDataRoot root;
  const std::string pipe = ipc::ChannelPathIn(root.Dir());
  Result<std::string> provisioned = brisdal::Run(Background(), BRISDAL_SERVICE_BIN, {"-provision-sid"});
  ASSERT_TRUE(provisioned) << provisioned.error().Text();

  ConsoleService service(pipe);
  Result<std::string> status = Fail(Error::New("not tried"));
  for (int i = 0; i < 1000 && service.Running(); ++i) {
    status = Ctl(pipe, {"status"});
    if (status) break;
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(status) << status.error().Text();
  // The controller writes text lines, which the C runtime ends with CR LF on Windows.
  EXPECT_NE(status->find("state:      Disconnected\r\n"), std::string::npos) << *status;

  Result<std::string> logs = Ctl(pipe, {"logs"});
  ASSERT_TRUE(logs) << logs.error().Text();
  EXPECT_TRUE(service.Running());
}

}  // namespace
}  // namespace brisdal::service
