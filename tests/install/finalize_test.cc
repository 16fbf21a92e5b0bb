#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "base/errorf.h"
#include "install/fake_systemd.h"
#include "install/hello_server.h"
#include "recoverylog/testing/temp_dir.h"
#include "service/installer.h"
#include "service/installer_log.h"
#include "service/linux/unit_control.h"

namespace brisdal::service {
namespace {

using namespace std::chrono_literals;
using testutil::FakeSystemd;
using testutil::HelloServer;

// Expected texts below spell this path out, in the log's begin line and in the unit's ExecStart,
// so they change with it.
constexpr char kExe[] = "/opt/brisdal/bin/brisdal-service";
// Installs succeed with this reply although its state is Disconnected: readiness asks for a typed
// answer, not for a connection.
constexpr char kStatusReply[] = R"({"v":1,"type":"status","state":"Disconnected"})";

// Waits short enough for a test, long enough that nothing but a real failure ends one.
InstallerTiming TestTiming() {
  // A 5 ms poll leaves room for up to about 60 looks within a 300 ms wait, so a case that needs a
  // second look still gets it.
  return InstallerTiming{.ActiveWait = 300ms,
                         .SocketWait = 300ms,
                         .StoppedWait = 300ms,
                         .ExitWait = 300ms,
                         .AbsentWait = 300ms,
                         .Poll = 5ms,
                         .ProbeConnect = 200ms,
                         .ProbeIO = 200ms};
}

// A file that cannot be opened gives an empty string, not a failure, so a missing log shows up
// later as missing messages.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct Machine {
  brisdal::testutil::TempDir dir;
  FakeSystemd systemd{dir.File("units")};
  Error recover;  // what the preflight journal recovery answers
  // Whether the service had stopped, its process gone, each time the journal was recovered.
  std::vector<bool> recovered_stopped;

  InstallerParts Parts() {
    std::filesystem::create_directories(dir.File("units"));
    return InstallerParts{.Service = std::make_shared<UnitControl>(systemd.Tool(), dir.File("units")),
                          .SocketPath = dir.File("client.sock"),
                          .LogDir = dir.File("logs"),
                          .Recover =
                              [this] {
                                recovered_stopped.push_back(systemd.active != "active" && systemd.pid == 0);
                                return recover;
                              },
                          .Timing = TestTiming()};
  }

  // The installer log's messages, without their time stamps.
  std::vector<std::string> LogMessages() {
    std::vector<std::string> messages;
    std::istringstream in(ReadFile(dir.File("logs/") + kInstallerLogName));
    for (std::string line; std::getline(in, line);) {
      // The stamp is 23 characters and a space follows, so the message starts at offset 24. More
      // than 24 is demanded, so a line with a stamp and no message fails the test.
      EXPECT_GT(line.size(), 24u);
      messages.push_back(line.substr(24));  // "2025-03-07 14:05:09.042 "
    }
    return messages;
  }
};

// Each of want is the beginning of a message, in this order (others may come between).
void ExpectLogInOrder(const std::vector<std::string>& log, const std::vector<std::string>& want) {
  // Index of the beginning still looked for. One message moves it on by at most one: with want
  // {"create path", "sc create OK"}, a log of "service_exists=false", "create path", "sc create
  // OK" takes it through 0, 1, 2.
  size_t at = 0;
  for (const std::string& message : log) {
    if (at < want.size() && message.rfind(want[at], 0) == 0) ++at;
  }
  std::string all;
  for (const std::string& m : log) all += m + "\n";
  // When the index stops short, want[at] is the first beginning that was not found in its place,
  // and the whole log is printed beside it.
  EXPECT_EQ(at, want.size()) << "missing \"" << (at < want.size() ? want[at] : "") << "\" in\n" << all;
}

struct Case {
  const char* name;
  bool installed;  // a unit from an earlier install, running
  // Run after the earlier unit is installed and before the installer is called; empty when the
  // fake systemd is to behave normally.
  std::function<void(FakeSystemd&)> script;
  const char* reply;  // the control socket's answer; null: nothing listens
  // Handed to the installer as it is. The table tries only an empty and an unknown name; the names
  // that do inject a failure have their own test.
  std::string fail_after;
  std::string err_prefix;  // empty: success
  // Looked for anywhere in the error, not just at its end; an empty one matches every error.
  std::string err_suffix;
  bool registered;  // the unit is there afterwards
  std::vector<std::string> log;
};

TEST(FinalizeSCMInstallTest, ModesFailuresAndRollback) {
  const Case cases[] = {
      {"fresh install", false, {}, kStatusReply, "", "", "", true,
       {"finalize-scm begin bin=/opt/brisdal/bin/brisdal-service failAfter=\"\"", "service_exists=false",
        "preflight RecoverOnStartup OK", "create path", "sc create OK", "sc start issued", "qc: Id", "finalize-scm OK"}},
      {"upgrade stops, awaits the process, reconfigures and starts", true,
       [](FakeSystemd& s) { s.pid_lingers = 2; }, kStatusReply, "", "", "", true,
       {"service_exists=true", "upgrade path: stop then config", "sc stop:", "waiting service PID=100 exit",
        "service process exited", "sc config OK", "sc start issued", "finalize-scm OK"}},
      {"config failure on an existing unit reinstalls it afresh", true,
       [](FakeSystemd& s) { s.failures["enable"] = 1; }, kStatusReply, "", "", "", true,
       {"upgrade path: stop then config", "sc config failed: systemctl enable: exit status 1", "create path",
        "sc create OK", "finalize-scm OK"}},
      {"create failure leaves nothing to roll back", false,
       [](FakeSystemd& s) { s.failures["enable"] = -1; }, kStatusReply, "",
       "scm: sc create: systemctl enable: exit status 1", "", false, {"create path", "sc create failed: "}},
      {"start failure rolls a fresh install back", false,
       [](FakeSystemd& s) { s.failures["start"] = -1; }, kStatusReply, "", "scm: sc start: systemctl start: ",
       "(service rolled back)", false, {"sc create OK", "sc start failed: ", "ROLLBACK reason=sc start: "}},
      {"start failure on an upgrade leaves the unit", true,
       [](FakeSystemd& s) { s.failures["start"] = -1; }, kStatusReply, "", "scm: sc start: systemctl start: ",
       "Active: inactive; qc=Id=brisdal.service LoadState=loaded", true, {"sc config OK", "sc start failed: "}},
      {"a unit that never becomes active", false, [](FakeSystemd& s) { s.activates = false; }, kStatusReply, "",
       "scm: service not RUNNING after start; queryex=", "(service rolled back)", false,
       {"sc start issued", "not RUNNING: queryex=", "ROLLBACK reason=service not RUNNING after start"}},
      {"a unit running as another user", false, [](FakeSystemd& s) { s.user = "nobody"; }, kStatusReply, "",
       "scm: service not LocalSystem (service rolled back)", "", false, {"ROLLBACK reason=service not LocalSystem"}},
      {"a unit running as another user, upgrade", true, [](FakeSystemd& s) { s.user = "nobody"; }, kStatusReply,
       "", "scm: service not LocalSystem", "", true, {}},
      {"a socket that answers without a type", false, {}, R"({"v":1})", "",
       "scm: pipe readiness: pipe hello empty type; queryex=", "(service rolled back)", false,
       {"pipe ready failed: pipe hello empty type", "ROLLBACK reason=pipe readiness: "}},
      {"a socket that answers what is not JSON", false, {}, "ready", "",
       "scm: pipe readiness: pipe hello parse: ", "(service rolled back)", false, {"pipe ready failed: "}},
      {"nothing listening", false, {}, nullptr, "", "scm: pipe readiness: dial ", "(service rolled back)", false,
       {"pipe ready failed: dial "}},
      {"an unknown fail-after injects nothing", false, {}, kStatusReply, "bogus", "", "", true,
       {"finalize-scm begin bin=/opt/brisdal/bin/brisdal-service failAfter=\"bogus\"", "finalize-scm OK"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Machine m;
    if (c.installed) m.systemd.Preinstall();
    if (c.script) c.script(m.systemd);
    std::unique_ptr<HelloServer> server;
    if (c.reply != nullptr) {
      server = std::make_unique<HelloServer>(m.dir.File("client.sock"), c.reply);
      ASSERT_TRUE(server->Listening());
    }
    const Error err = FinalizeSCMInstall(kExe, c.fail_after, m.Parts());
    if (c.err_prefix.empty()) {
      EXPECT_FALSE(err) << err.Text();
      EXPECT_EQ(server->Requests() > 0, true);
    } else {
      ASSERT_TRUE(err);
      EXPECT_EQ(err.Text().rfind(c.err_prefix, 0), 0u) << err.Text();
      EXPECT_NE(err.Text().find(c.err_suffix), std::string::npos) << err.Text();
      // A socket that answers wrongly is asked again until the wait ends.
      if (server && c.err_prefix.rfind("scm: pipe readiness: ", 0) == 0) {
        EXPECT_GT(server->Requests(), 1);
      }
    }
    EXPECT_EQ(m.systemd.loaded, c.registered);
    EXPECT_EQ(m.systemd.UnitFilePresent(), c.registered);
    ExpectLogInOrder(m.LogMessages(), c.log);
  }
}

// An injected failure removes the unit even on an upgrade, unlike the real failures in the table
// above, which leave an upgraded unit in place. Each step runs on a clean Machine, once without
// and once with an earlier install.
TEST(FinalizeSCMInstallTest, EveryInjectedFailureRollsBack) {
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
      if (installed) m.systemd.Preinstall();
      HelloServer server(m.dir.File("client.sock"), kStatusReply);
      const Error err = FinalizeSCMInstall(kExe, step, m.Parts());
      EXPECT_EQ(err.Text(), "scm: " + reason + " (service rolled back)");
      EXPECT_FALSE(m.systemd.loaded);
      EXPECT_FALSE(m.systemd.UnitFilePresent());
      // The drop-in directory has to go along with the unit file.
      EXPECT_FALSE(std::filesystem::exists(m.dir.File("units/brisdal.service.d")));
      // Only the "ready" failure comes after the socket was asked; the four earlier steps end the
      // install before any hello is sent, even though the server is listening.
      EXPECT_EQ(server.Requests() > 0, step == "ready");
      ExpectLogInOrder(m.LogMessages(), {"ROLLBACK reason=" + reason});
    }
  }
}

TEST(FinalizeSCMInstallTest, WritesTheShippedUnitForTheExecutable) {
  Machine m;
  HelloServer server(m.dir.File("client.sock"), kStatusReply);
  ASSERT_FALSE(FinalizeSCMInstall(kExe, "", m.Parts()));

  std::string shipped = ReadFile(BRISDAL_UNIT_FILE);
  // The trailing space makes the match cover the whole executable path and leaves the arguments
  // after it untouched. The rest of the shipped unit must then come out byte for byte.
  const std::string from = "ExecStart=/usr/local/sbin/brisdal-service ";
  shipped.replace(shipped.find(from), from.size(), std::string("ExecStart=") + kExe + " ");
  EXPECT_EQ(ReadFile(m.dir.File("units/brisdal.service")), shipped);
  EXPECT_EQ(ReadFile(m.dir.File("units/brisdal.service.d/10-description.conf")),
            "[Unit]\nDescription=Brisdal VPN client engine (Dizoda Zivozuver / Wintun)\n");
  EXPECT_NE(ReadFile(m.dir.File("units/brisdal.service.d/20-restart.conf")).find("RestartSec=5s"),
            std::string::npos);
  // This is the complete list of changes in order. systemd takes up edited unit files on
  // daemon-reload, so the last reload has to come before the start.
  EXPECT_EQ(m.systemd.Changes(),
            (std::vector<std::string>{"daemon-reload", "enable", "daemon-reload", "daemon-reload", "start"}));
}

// Recovering the journal under a running service would take its routes, DNS and block
// away while it still says Connected.
TEST(FinalizeSCMInstallTest, UpgradeRecoversOnlyOnceTheServiceStopped) {
  Machine m;
  m.systemd.Preinstall();
  m.systemd.pid_lingers = 2;
  HelloServer server(m.dir.File("client.sock"), kStatusReply);
  ASSERT_FALSE(FinalizeSCMInstall(kExe, "", m.Parts()));
  EXPECT_EQ(m.recovered_stopped, (std::vector<bool>{true}));
  ExpectLogInOrder(m.LogMessages(), {"service_exists=true", "upgrade path: stop then config", "service process exited",
                                     "preflight RecoverOnStartup OK", "sc config OK", "finalize-scm OK"});
}

// A journal that cannot be replayed leaves an upgraded service stopped, as its own start
// would refuse to run, and its unit in place.
TEST(FinalizeSCMInstallTest, UpgradeWithAJournalThatCannotBeReplayedStopsThere) {
  Machine m;
  m.systemd.Preinstall();
  m.recover = Errorf("routes: recovery refuse ready (dirty journal)");
  const Error err = FinalizeSCMInstall(kExe, "", m.Parts());
  EXPECT_EQ(err.Text(), "scm: preflight journal recovery: routes: recovery refuse ready (dirty journal)");
  EXPECT_EQ(m.systemd.Changes(), (std::vector<std::string>{"stop"}));
  EXPECT_TRUE(m.systemd.loaded);
  EXPECT_TRUE(m.systemd.UnitFilePresent());
}

TEST(FinalizeSCMInstallTest, RefusesBeforeTouchingTheService) {
  struct Refusal {
    const char* name;
    std::string exe;
    Error recover;
    // Compared as the beginning of the error.
    std::string err;
  };
  const Error journal = Errorf("routes: recovery refuse ready (dirty journal)");
  // A path of blanks counts as no path. The second path has a space, at which systemd would split
  // an unquoted ExecStart into a program and an argument.
  const Refusal cases[] = {
      {"no path", "  ", Error(), "scm: binPath required"},
      {"a path a unit file cannot carry", "/opt/my brisdal/brisdal-service", Error(),
       "scm: binPath \"/opt/my brisdal/brisdal-service\" cannot be written into a unit file"},
      {"a journal that cannot be replayed", kExe, journal,
       "scm: preflight journal recovery: routes: recovery refuse ready (dirty journal)"},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.name);
    Machine m;
    m.recover = c.recover;
    const Error err = FinalizeSCMInstall(c.exe, "", m.Parts());
    EXPECT_EQ(err.Text().rfind(c.err, 0), 0u) << err.Text();
    // An empty list shows that the refusal came before the first change was asked of systemd.
    EXPECT_EQ(m.systemd.Changes(), (std::vector<std::string>{}));
  }
}

// Newlines in the log tail become " | ", so "one\ntwo\nthree\n" reads "one | two | three | ". The
// rollback note brings its own leading space, hence the two spaces in the expected text.
TEST(FinalizeSCMInstallTest, FailureDetailCarriesTheServiceLogTail) {
  Machine m;
  m.systemd.activates = false;
  std::filesystem::create_directories(m.dir.File("logs"));
  // The temporary stream is closed at the end of this statement, so the text is on disk before the
  // installer reads it.
  std::ofstream(m.dir.File("logs/brisdal-service.log")) << "one\ntwo\nthree\n";
  const Error err = FinalizeSCMInstall(kExe, "", m.Parts());
  EXPECT_NE(err.Text().find("; service_log_tail=one | two | three |  (service rolled back)"), std::string::npos)
      << err.Text();
}

}  // namespace
}  // namespace brisdal::service
