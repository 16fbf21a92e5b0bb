// brisdal-service in console mode and brisdalctl, as separate processes.

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "base/encoding.h"
#include "ipc/control_server.h"
#include "service/child_process.h"

namespace brisdal::service {
namespace {

using testutil::ReadAll;
using testutil::RunToEnd;
using testutil::Start;
using testutil::WaitExit;

// The order matters: one run provisions the SID and ends, then the service starts in the
// background, and each brisdalctl run talks to it over the socket until SIGTERM stops it.
TEST(ConsoleProcessTest, ControllerDrivesARunningConsoleService) {
  ipc::TempDataRoot root;
  const std::string sock = root.Dir() + "/client.sock";
  ASSERT_EQ(RunToEnd(BRISDAL_SERVICE_BIN, {"-provision-sid", "-sid", "S-1-22-1-4242"}).code, 0);

  int out = -1, err = -1;
  // Only root may unshare the network here; for another user the child would exit with 126, so it
  // then stays in the current namespace.
  const pid_t service = Start(BRISDAL_SERVICE_BIN, {"-console", "-pipe", sock}, &out, &err, ::geteuid() == 0);
  ASSERT_GT(service, 0);
  // Start returns right after the fork, so the socket file is the sign that the service is up.
  // 3000 polls of 10 ms allow about 30 seconds.
  for (int i = 0; i < 3000 && !std::filesystem::exists(sock); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }

  testutil::ProcessResult status = RunToEnd(BRISDALCTL_BIN, {"--socket", sock, "status"});
  EXPECT_EQ(status.code, 0) << status.err;
  EXPECT_NE(status.out.find("state:      Disconnected\n"), std::string::npos) << status.out;

  // A catalog signed by no known key fails the connect before anything on the host changes.
  auto file = [&](const std::string& name, const std::string& content) {
    std::ofstream(root.Dir() + "/" + name) << content;
    return root.Dir() + "/" + name;
  };
  testutil::ProcessResult connect = RunToEnd(BRISDALCTL_BIN, {"--socket", sock, "connect", "--location", "de-fra",
                                               "--catalog", file("catalog.json", "{}"),
                                               "--keys", file("keys.json", R"({"k1":")" + Base64Encode(Bytes(32, 2)) + R"("})"),
                                               "--ticket", file("ticket", "t"),
                                               "--device-key", file("device.key", Base64Encode(Bytes(64, 1)))});
  EXPECT_EQ(connect.code, 1);
  EXPECT_EQ(connect.err.rfind("brisdalctl: connect failed: engine: catalog verify: unknown catalog signing key", 0), 0u) << connect.err;

  // The client that asked has already been told of the failure; a separate, later client must also
  // find it in the service's log.
  testutil::ProcessResult logs = RunToEnd(BRISDALCTL_BIN, {"--socket", sock, "logs"});
  EXPECT_EQ(logs.code, 0);
  EXPECT_NE(logs.out.find("Connect failed"), std::string::npos) << logs.out;

  ::kill(service, SIGTERM);
  // ReadAll returns when the pipe's writing end is closed, so this also waits for the shutdown.
  // Waiting for the exit before draining the pipes could hang if the service had filled one.
  const std::string service_err = ReadAll(err);
  ReadAll(out);
  // A process killed by the signal would give -1 from WaitExit; 1 shows that the service handled
  // SIGTERM and ended by itself.
  EXPECT_EQ(WaitExit(service), 1);
  EXPECT_NE(service_err.find("Brisdal.Service console mode pipe=" + sock + "\n"), std::string::npos) << service_err;
  EXPECT_NE(service_err.find("console: context canceled\n"), std::string::npos) << service_err;
}

}  // namespace
}  // namespace brisdal::service
