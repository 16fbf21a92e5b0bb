// ScControl against a scripted sc.exe: the argument vectors of every step, and the
// markers read from what Windows' and Wine's sc.exe print.
#include "service/windows/sc_control.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "base/errorf.h"

namespace brisdal::service {
namespace {

using Args = std::vector<std::string>;

constexpr char kRunning[] =
    "SERVICE_NAME: BrisdalClientService\r\n        TYPE               : 10  WIN32_OWN_PROCESS\r\n"
    "        STATE              : 4  RUNNING\r\n                                (STOPPABLE, NOT_PAUSABLE, "
    "ACCEPTS_SHUTDOWN)\r\n        WIN32_EXIT_CODE    : 0  (0x0)";
constexpr char kStopped[] =
    "SERVICE_NAME: BrisdalClientService\r\n        TYPE               : 10  WIN32_OWN_PROCESS\r\n"
    "        STATE              : 1  STOPPED\r\n        WIN32_EXIT_CODE    : 0  (0x0)";
constexpr char kMissing[] =
    "[SC] EnumQueryServicesStatus:OpenService FAILED 1060:\r\n\r\nThe specified service does not exist as an "
    "installed service.";

// sc.exe answering each verb with one scripted output and status.
struct ScriptedSc {
  std::map<std::string, ToolResult> answers;
  std::vector<Args> runs;

  ScTool Tool() {
    return [this](const Args& args) {
      runs.push_back(args);
      auto it = answers.find(args.at(0));
      return it == answers.end() ? ToolResult{} : it->second;
    };
  }
};

ToolResult ok(std::string out) { return ToolResult{std::move(out), Error()}; }
ToolResult failed(std::string out, int code) { return ToolResult{std::move(out), Errorf("exit status %d", code)}; }

TEST(ScControlTest, ChangesRunTheirArgumentVectors) {
  ScriptedSc sc;
  const ScControl svc(sc.Tool(), "BrisdalClientService");
  const std::string exe = "C:\\Program Files\\Brisdal\\brisdal-service.exe";
  (void)svc.Create(exe);
  (void)svc.Reconfigure(exe);
  (void)svc.SetDescription("Brisdal VPN client engine (Dizoda Zivozuver / Wintun)");
  (void)svc.SetFailureActions();
  (void)svc.Start();
  (void)svc.Stop();
  (void)svc.Delete();
  const Args registration = {"BrisdalClientService", "binPath=", "\"" + exe + "\"", "start=", "auto", "obj=",
                             "LocalSystem", "DisplayName=", "Brisdal Client Service"};
  auto with = [](std::string verb, Args rest) {
    rest.insert(rest.begin(), std::move(verb));
    return rest;
  };
  EXPECT_EQ(sc.runs, (std::vector<Args>{
                         with("create", registration),
                         with("config", registration),
                         {"description", "BrisdalClientService", "Brisdal VPN client engine (Dizoda Zivozuver / Wintun)"},
                         {"failure", "BrisdalClientService", "reset=", "86400", "actions=",
                          "restart/5000/restart/10000/restart/30000"},
                         {"start", "BrisdalClientService"},
                         {"stop", "BrisdalClientService"},
                         {"delete", "BrisdalClientService"},
                     }));
}

TEST(ScControlTest, QueriesReadTheMarkers) {
  struct Case {
    const char* name;
    ToolResult query;
    bool exists, running, stopped, absent, surely_absent;
  };
  const Case cases[] = {
      {"running", ok(kRunning), true, true, false, false, false},
      {"stopped", ok(kStopped), true, false, true, false, false},
      {"lower case is read too", ok("service_name: x\n state : 1 stopped"), true, false, true, false, false},
      {"Windows: not installed, status 1060", failed(kMissing, 1060), false, false, true, true, true},
      {"Wine: not installed, nothing printed, status 1", failed("", 1), false, false, false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedSc sc;
    sc.answers["query"] = c.query;
    const ScControl svc(sc.Tool(), "BrisdalClientService");
    EXPECT_EQ(svc.Exists(), c.exists);
    EXPECT_EQ(svc.Running(), c.running);
    EXPECT_EQ(svc.Stopped(), c.stopped);
    EXPECT_EQ(svc.Absent(), c.absent);
    EXPECT_EQ(svc.SurelyAbsent(), c.surely_absent);
    EXPECT_EQ(sc.runs.front(), (Args{"query", "BrisdalClientService"}));
  }
}

TEST(ScControlTest, ProcessIDFromQueryex) {
  struct Case {
    const char* name;
    ToolResult queryex;
    int pid;
  };
  const Case cases[] = {
      {"running", ok("SERVICE_NAME: x\r\n        STATE              : 4  RUNNING\r\n        PID                : 4242\r\n"
                     "        FLAGS              :"),
       4242},
      {"stopped", ok("SERVICE_NAME: x\r\n        PID                : 0\r\n"), 0},
      {"the first PID line decides", ok("PID : 12x\nPID : 7"), 0},
      {"a PID line without a value is passed over", ok("PID\nPID : 7"), 7},
      {"Wine has no queryex", failed("", 1), 0},
      {"a failed run is not read", failed("PID : 9", 1), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedSc sc;
    sc.answers["queryex"] = c.queryex;
    EXPECT_EQ(ScControl(sc.Tool(), "x").ProcessID(), c.pid);
  }
}

TEST(ScControlTest, AccountFromQc) {
  struct Case {
    const char* name;
    ToolResult qc;
    bool local_system;
  };
  const Case cases[] = {
      {"LocalSystem", ok("        SERVICE_START_NAME : LocalSystem"), true},
      {"spelt apart", ok("SERVICE_START_NAME : Local System"), true},
      {"another account", ok("SERVICE_START_NAME : NT AUTHORITY\\LocalService"), false},
      {"Wine has no qc", failed("", 1), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedSc sc;
    sc.answers["qc"] = c.qc;
    EXPECT_EQ(ScControl(sc.Tool(), "x").RunsAsLocalSystem(), c.local_system);
  }
}

TEST(ScControlTest, APathWithAQuoteIsRefused) {
  ScriptedSc sc;
  const ScControl svc(sc.Tool(), "x");
  EXPECT_FALSE(svc.CheckExecutable("C:\\Program Files\\Brisdal\\brisdal-service.exe"));
  const Error err = svc.CheckExecutable("C:\\x\" -console \"y.exe");
  EXPECT_EQ(err.Text(), "scm: binPath \"C:\\\\x\\\" -console \\\"y.exe\" cannot be quoted for the service");
  EXPECT_TRUE(sc.runs.empty());
}

}  // namespace
}  // namespace brisdal::service
