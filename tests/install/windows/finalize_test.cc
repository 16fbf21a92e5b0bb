// The installer over a scripted sc.exe that keeps one service's state the way the service
// control manager does, and a stand-in for the service's control pipe: fresh install,
// upgrade, the failures of each step, the rollback, and the injected failures.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "base/encoding.h"
#include "base/errorf.h"
#include "base/random.h"
#include "install/windows/hello_pipe_server.h"
#include "recoverylog/testing/temp_dir.h"
#include "service/installer.h"
#include "service/installer_log.h"
#include "service/windows/sc_control.h"

namespace brisdal::service {
namespace {

using namespace std::chrono_literals;
using testutil::PipeServer;
using Args = std::vector<std::string>;

constexpr char kExe[] = "C:\\Program Files\\Brisdal\\brisdal-service.exe";
constexpr char kStatusReply[] = R"({"v":1,"type":"status","state":"Disconnected"})";

InstallerTiming TestTiming() {
  return InstallerTiming{.ActiveWait = 300ms,
                         .SocketWait = 300ms,
                         .StoppedWait = 300ms,
                         .ExitWait = 300ms,
                         .AbsentWait = 300ms,
                         .Poll = 5ms,
                         .ProbeConnect = 200ms,
                         .ProbeIO = 200ms};
}

// sc.exe in front of a service control manager that knows at most one service.
class FakeSc {
 public:
  ScTool Tool() {
    return [this](const Args& args) { return handle(args); };
  }

  // A service from an earlier install, running.
  void Preinstall() {
    exists = true;
    running = true;
    pid = 100;
  }

  // The verbs that change something, in order.
  std::vector<std::string> Changes() {
    std::lock_guard lock(mu_);
    return changes_;
  }
  std::vector<Args> Runs(const std::string& verb) {
    std::lock_guard lock(mu_);
    std::vector<Args> runs;
    for (const Args& a : runs_) {
      if (a.at(0) == verb) runs.push_back(a);
    }
    return runs;
  }

  bool exists = false;
  bool running = false;
  int pid = 0;
  std::string account = "LocalSystem";
  std::map<std::string, int> failures;  // verb -> how many runs fail (-1: all)
  bool starts = true;                   // start makes it run
  int pid_lingers = 0;                  // queryex answers after a stop that still show the process
  bool wine = false;                    // Wine's sc.exe: no config, qc or queryex

 private:
  ToolResult handle(const Args& args) {
    std::lock_guard lock(mu_);
    runs_.push_back(args);
    const std::string& verb = args.at(0);
    if (wine && (verb == "config" || verb == "qc" || verb == "queryex")) return failed("", 1);
    if (verb == "query") return query();
    if (verb == "queryex") return queryex();
    if (verb == "qc") {
      if (!exists) return failed(missing(), 1060);
      return ok("[SC] QueryServiceConfig SUCCESS\r\n\r\nSERVICE_NAME: BrisdalClientService\r\n"
                "        BINARY_PATH_NAME   : \"" + std::string(kExe) + "\"\r\n        SERVICE_START_NAME : " + account);
    }
    changes_.push_back(verb);
    if (auto f = failures.find(verb); f != failures.end() && f->second != 0) {
      if (f->second > 0) --f->second;
      return failed("[SC] " + verb + " FAILED 5:\r\n\r\nAccess is denied.", 5);
    }
    if (verb == "create") {
      if (exists) return failed("[SC] CreateService FAILED 1073:\r\n\r\nThe specified service already exists.", 1073);
      exists = true;
      return ok("[SC] CreateService SUCCESS");
    }
    if (!exists) return failed(missing(), 1060);
    if (verb == "start" && starts) {
      running = true;
      pid = 4242;
    }
    if (verb == "stop") running = false;
    if (verb == "delete") exists = running = false;
    return ok("[SC] " + verb + " SUCCESS");
  }

  ToolResult query() {
    if (!exists) return wine ? failed("", 1) : failed(missing(), 1060);
    return ok(std::string("SERVICE_NAME: BrisdalClientService\r\n        TYPE               : 10  WIN32_OWN_PROCESS\r\n"
                          "        STATE              : ") +
              (running ? "4  RUNNING" : "1  STOPPED"));
  }

  ToolResult queryex() {
    if (!exists) return failed(missing(), 1060);
    if (!running && pid != 0 && pid_lingers-- <= 0) pid = 0;
    return ok(query().Output + "\r\n        PID                : " + std::to_string(pid) + "\r\n        FLAGS              :");
  }

  static std::string missing() {
    return "[SC] OpenService FAILED 1060:\r\n\r\nThe specified service does not exist as an installed service.";
  }
  static ToolResult ok(std::string out) { return ToolResult{std::move(out), Error()}; }
  static ToolResult failed(std::string out, int code) { return ToolResult{std::move(out), Errorf("exit status %d", code)}; }

  std::mutex mu_;
  std::vector<Args> runs_;
  std::vector<std::string> changes_;
};

struct Machine {
  brisdal::testutil::TempDir dir;
  FakeSc sc;
  const std::string pipe = "\\\\.\\pipe\\brisdal-finalize-test-" + HexEncode(RandomBytes(8).value());
  Error recover;

  InstallerParts Parts() {
    return InstallerParts{.Service = std::make_shared<ScControl>(sc.Tool(), "BrisdalClientService"),
                          .SocketPath = pipe,
                          .LogDir = dir.File("logs"),
                          .Recover = [this] { return recover; },
                          .Timing = TestTiming()};
  }

  std::vector<std::string> LogMessages() {
    std::ifstream in(std::filesystem::path(dir.File("logs")) / kInstallerLogName);
    std::vector<std::string> messages;
    for (std::string line; std::getline(in, line);) {
      EXPECT_GT(line.size(), 24u);
      messages.push_back(line.substr(24));  // "2025-03-07 14:05:09.042 "
    }
    return messages;
  }
};

void ExpectLogInOrder(const std::vector<std::string>& log, const std::vector<std::string>& want) {
  size_t at = 0;
  for (const std::string& message : log) {
    if (at < want.size() && message.rfind(want[at], 0) == 0) ++at;
  }
  std::string all;
  for (const std::string& m : log) all += m + "\n";
  EXPECT_EQ(at, want.size()) << "missing \"" << (at < want.size() ? want[at] : "") << "\" in\n" << all;
}

TEST(FinalizeSCMInstallWindowsTest, ModesFailuresAndRollback) {
  struct Case {
    const char* name;
    bool installed;
    std::function<void(FakeSc&)> script;
    const char* reply;  // the pipe's answer; null: nobody serves it
    std::string err_prefix;  // empty: success
    std::string err_suffix;
    bool registered;
    std::vector<std::string> log;
  };
  const Case cases[] = {
      {"fresh install", false, {}, kStatusReply, "", "", true,
       {"finalize-scm begin bin=C:\\Program Files\\Brisdal\\brisdal-service.exe failAfter=\"\"",
        "service_exists=false", "preflight RecoverOnStartup OK", "create path", "sc create OK", "sc start issued",
        "qc: [SC] QueryServiceConfig SUCCESS | ", "finalize-scm OK"}},
      {"upgrade stops, awaits the process, reconfigures and starts", true, [](FakeSc& s) { s.pid_lingers = 2; },
       kStatusReply, "", "", true,
       {"service_exists=true", "upgrade path: stop then config", "sc stop: [SC] stop SUCCESS",
        "waiting service PID=100 exit", "service process exited", "sc config OK", "sc start issued",
        "finalize-scm OK"}},
      {"config failure on an existing service reinstalls it afresh", true,
       [](FakeSc& s) { s.failures["config"] = 1; }, kStatusReply, "", "", true,
       {"sc config failed: exit status 5 ([SC] config FAILED 5: |  | Access is denied.)",
        "create path", "sc create OK", "finalize-scm OK"}},
      {"create failure leaves nothing to roll back", false, [](FakeSc& s) { s.failures["create"] = -1; },
       kStatusReply, "scm: sc create: exit status 5 ([SC] create FAILED 5:", "", false, {"sc create failed: "}},
      {"start failure rolls a fresh install back", false, [](FakeSc& s) { s.failures["start"] = -1; }, kStatusReply,
       "scm: sc start: exit status 5 (", "(service rolled back)", false,
       {"sc create OK", "sc start failed: ", "ROLLBACK reason=sc start: "}},
      {"start failure on an upgrade leaves the service", true, [](FakeSc& s) { s.failures["start"] = -1; },
       kStatusReply, "scm: sc start: exit status 5 (", "; qc=[SC] QueryServiceConfig SUCCESS", true,
       {"sc config OK", "sc start failed: "}},
      {"a service that never runs", false, [](FakeSc& s) { s.starts = false; }, kStatusReply,
       "scm: service not RUNNING after start; queryex=SERVICE_NAME: BrisdalClientService", "(service rolled back)",
       false, {"not RUNNING: queryex=", "ROLLBACK reason=service not RUNNING after start"}},
      {"a service under another account", false, [](FakeSc& s) { s.account = "NT AUTHORITY\\LocalService"; },
       kStatusReply, "scm: service not LocalSystem (service rolled back)", "", false,
       {"ROLLBACK reason=service not LocalSystem"}},
      {"a pipe that answers without a type", false, {}, R"({"v":1})",
       "scm: pipe readiness: pipe hello empty type; queryex=", "(service rolled back)", false,
       {"pipe ready failed: pipe hello empty type", "ROLLBACK reason=pipe readiness: "}},
      {"nobody serves the pipe", false, {}, nullptr, "scm: pipe readiness: dial \\\\.\\pipe\\", "(service rolled back)",
       false, {"pipe ready failed: dial "}},
      // Wine's sc.exe cannot say which account a service runs under: a fresh install there
      // is rolled back rather than trusted.
      {"Wine's sc.exe", false, [](FakeSc& s) { s.wine = true; }, kStatusReply,
       "scm: service not LocalSystem (service rolled back)", "", false, {"sc create OK", "sc start issued"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Machine m;
    if (c.installed) m.sc.Preinstall();
    if (c.script) c.script(m.sc);
    std::unique_ptr<PipeServer> server;
    if (c.reply != nullptr) {
      server = std::make_unique<PipeServer>(m.pipe, c.reply, PipeServer::Mode::kAnswer);
      ASSERT_TRUE(server->Listening());
    }
    const Error err = FinalizeSCMInstall(kExe, "", m.Parts());
    if (c.err_prefix.empty()) {
      EXPECT_FALSE(err) << err.Text();
      EXPECT_GT(server->Requests(), 0);
    } else {
      ASSERT_TRUE(err);
      EXPECT_EQ(err.Text().rfind(c.err_prefix, 0), 0u) << err.Text();
      EXPECT_NE(err.Text().find(c.err_suffix), std::string::npos) << err.Text();
    }
    EXPECT_EQ(m.sc.exists, c.registered);
    ExpectLogInOrder(m.LogMessages(), c.log);
  }
}

TEST(FinalizeSCMInstallWindowsTest, ServiceIsRegisteredForTheQuotedExecutable) {
  Machine m;
  PipeServer server(m.pipe, kStatusReply, PipeServer::Mode::kAnswer);
  ASSERT_FALSE(FinalizeSCMInstall(kExe, "", m.Parts()));
  EXPECT_EQ(m.sc.Runs("create"),
            (std::vector<Args>{{"create", "BrisdalClientService", "binPath=", "\"" + std::string(kExe) + "\"", "start=",
                                "auto", "obj=", "LocalSystem", "DisplayName=", "Brisdal Client Service"}}));
  EXPECT_EQ(m.sc.Changes(), (std::vector<std::string>{"create", "description", "failure", "start"}));
}

TEST(FinalizeSCMInstallWindowsTest, EveryInjectedFailureRollsBack) {
  const std::vector<std::pair<std::string, std::string>> steps = {
      {"create", "injected failure after create"},
      {"description", "injected failure after description"},
      {"failure", "injected failure after failure-config"},
      {"start", "injected failure after start"},
      {"ready", "injected failure after ready"},
  };
  for (bool installed : {false, true}) {
    for (const auto& [step, reason] : steps) {
      SCOPED_TRACE(step + (installed ? " (upgrade)" : " (fresh)"));
      Machine m;
      if (installed) m.sc.Preinstall();
      PipeServer server(m.pipe, kStatusReply, PipeServer::Mode::kAnswer);
      const Error err = FinalizeSCMInstall(kExe, step, m.Parts());
      EXPECT_EQ(err.Text(), "scm: " + reason + " (service rolled back)");
      EXPECT_FALSE(m.sc.exists);
      EXPECT_EQ(server.Requests() > 0, step == "ready");
      ExpectLogInOrder(m.LogMessages(), {"ROLLBACK reason=" + reason});
    }
  }
}

TEST(FinalizeSCMInstallWindowsTest, RefusesBeforeTouchingTheService) {
  struct Refusal {
    const char* name;
    std::string exe;
    Error recover;
    std::string err;
  };
  const Refusal cases[] = {
      {"no path", "  ", Error(), "scm: binPath required"},
      {"a path with a quote of its own", "C:\\x\" -console \"y.exe", Error(),
       "scm: binPath \"C:\\\\x\\\" -console \\\"y.exe\" cannot be quoted for the service"},
      {"a journal that cannot be replayed", kExe, Errorf("routes: recovery refuse ready (dirty journal)"),
       "scm: preflight journal recovery: routes: recovery refuse ready (dirty journal)"},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.name);
    Machine m;
    m.recover = c.recover;
    const Error err = FinalizeSCMInstall(c.exe, "", m.Parts());
    EXPECT_EQ(err.Text().rfind(c.err, 0), 0u) << err.Text();
    EXPECT_EQ(m.sc.Changes(), (std::vector<std::string>{}));
  }
}

}  // namespace
}  // namespace brisdal::service
