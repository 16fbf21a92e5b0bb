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

namespace brisdal::service {
namespace {

struct ProcessResult {
  int code = -1;
  std::string out;
  std::string err;
};

std::string readAll(int fd) {
  std::string text;
  char buf[4096];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
  ::close(fd);
  return text;
}

// Starts program with args; its standard output and error go to the returned
// descriptors. With own_netns (as root) it runs in a network namespace of its own, so
// the real host network is out of its reach.
pid_t start(const char* program, const std::vector<std::string>& args, int* out_fd, int* err_fd, bool own_netns) {
  int out[2], err[2];
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (own_netns && ::unshare(CLONE_NEWNET) != 0) ::_exit(126);
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    std::vector<char*> argv{const_cast<char*>(program)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(program, argv.data());
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(err[1]);
  *out_fd = out[0];
  *err_fd = err[0];
  return pid;
}

int waitExit(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

ProcessResult run(const char* program, const std::vector<std::string>& args) {
  ProcessResult r;
  int out = -1, err = -1;
  const pid_t pid = start(program, args, &out, &err, false);
  r.err = readAll(err);
  r.out = readAll(out);
  r.code = waitExit(pid);
  return r;
}

TEST(ConsoleProcessTest, ControllerDrivesARunningConsoleService) {
  ipc::TempDataRoot root;
  const std::string sock = root.Dir() + "/client.sock";
  ASSERT_EQ(run(BRISDAL_SERVICE_BIN, {"-provision-sid", "-sid", "S-1-22-1-4242"}).code, 0);

  int out = -1, err = -1;
  const pid_t service = start(BRISDAL_SERVICE_BIN, {"-console", "-pipe", sock}, &out, &err, ::geteuid() == 0);
  ASSERT_GT(service, 0);
  for (int i = 0; i < 3000 && !std::filesystem::exists(sock); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }

  ProcessResult status = run(BRISDALCTL_BIN, {"--socket", sock, "status"});
  EXPECT_EQ(status.code, 0) << status.err;
  EXPECT_NE(status.out.find("state:      Disconnected\n"), std::string::npos) << status.out;

  // A catalog signed by no known key fails the connect before anything on the host changes.
  auto file = [&](const std::string& name, const std::string& content) {
    std::ofstream(root.Dir() + "/" + name) << content;
    return root.Dir() + "/" + name;
  };
  ProcessResult connect = run(BRISDALCTL_BIN, {"--socket", sock, "connect", "--location", "de-fra",
                                               "--catalog", file("catalog.json", "{}"),
                                               "--keys", file("keys.json", R"({"k1":")" + Base64Encode(Bytes(32, 2)) + R"("})"),
                                               "--ticket", file("ticket", "t"),
                                               "--device-key", file("device.key", Base64Encode(Bytes(64, 1)))});
  EXPECT_EQ(connect.code, 1);
  EXPECT_EQ(connect.err.rfind("brisdalctl: connect failed: engine: catalog verify: unknown catalog signing key", 0), 0u) << connect.err;

  ProcessResult logs = run(BRISDALCTL_BIN, {"--socket", sock, "logs"});
  EXPECT_EQ(logs.code, 0);
  EXPECT_NE(logs.out.find("Connect failed"), std::string::npos) << logs.out;

  ::kill(service, SIGTERM);
  const std::string service_err = readAll(err);
  readAll(out);
  EXPECT_EQ(waitExit(service), 1);
  EXPECT_NE(service_err.find("Brisdal.Service console mode pipe=" + sock + "\n"), std::string::npos) << service_err;
  EXPECT_NE(service_err.find("console: context canceled\n"), std::string::npos) << service_err;
}

}  // namespace
}  // namespace brisdal::service
