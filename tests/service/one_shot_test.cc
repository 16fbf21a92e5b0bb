#include "service/one_shot.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ipc/authorized_user.h"
#include "ipc/control_server.h"
#include "service/child_process.h"

namespace brisdal::service {
namespace {

using testutil::ProcessResult;

// Runs brisdal-service with args and the current environment (the data root included).
ProcessResult runService(const std::vector<std::string>& args) {
  return testutil::RunToEnd(BRISDAL_SERVICE_BIN, args);
}

// The size check must come first: for a tail longer than s the subtraction would wrap around and
// compare would throw.
bool endsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

TEST(OneShotTest, FirstSelectedCommandRunsAndReports) {
  ipc::TempDataRoot root;
  const std::string sid_path = root.Dir() + "/Brisdal/Client/authorized-user.sid";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int code;
    std::string out;
    std::string err_tail;  // the process log's line, after its time prefix
  };
  // In the first case -gate-wintun stands before -provision-sid and still does not run, so the
  // place on the command line does not decide which command is selected.
  const Case cases[] = {
      {"provision wins over the gates below it",
       {"-gate-wintun", "-provision-sid", "-sid", "S-1-22-1-77"}, 0,
       "authorized SID provisioned: " + sid_path + "\n", ""},
      {"broad SID refused", {"-provision-sid", "-sid=S-1-1-0"}, 1, "", "provision-sid: ipc: refusing broad SID S-1-1-0\n"},
      {"step names are matched exactly", {"-gate-crash-after", "TUN_DNS"}, 1, "",
       "gate-crash-after: unknown crash step \"TUN_DNS\"\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ProcessResult r = runService(c.args);
    EXPECT_EQ(r.code, c.code) << r.err;
    EXPECT_EQ(r.out, c.out);
    if (c.err_tail.empty()) {
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_TRUE(endsWith(r.err, c.err_tail)) << r.err;
      // The first newline is also the last character, so nothing else was logged before or after
      // the error.
      EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line";
    }
  }
  // Read after all the cases: the refused broad SID came second and must not have replaced the
  // value stored by the first.
  std::ifstream in(sid_path);
  std::string sid;
  std::getline(in, sid);
  EXPECT_EQ(sid, "S-1-22-1-77");
}

// The installer stops at a journal it cannot read, before it asks systemd anything, and
// says why in its log.
TEST(OneShotTest, FinalizeSCMStopsAtAnUnreadableJournal) {
  ipc::TempDataRoot root;
  const std::string client = root.Dir() + "/Brisdal/Client";
  std::filesystem::create_directories(client);
  std::filesystem::permissions(client, std::filesystem::perms::owner_all);
  std::ofstream(client + "/route-journal.json") << "{not json";

  const ProcessResult r = runService({"-finalize-scm", "-uninstall-network-cleanup"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("finalize-scm: scm: preflight journal recovery: routes: read recovery journal: "),
            std::string::npos)
      << r.err;
  std::ifstream log(client + "/logs/brisdal-installer.log");
  std::string first, second, third;
  std::getline(log, first);
  std::getline(log, second);
  std::getline(log, third);
  EXPECT_NE(first.find(" finalize-scm begin bin=" BRISDAL_SERVICE_BIN " failAfter=\"\""), std::string::npos) << first;
  EXPECT_NE(second.find(" service_exists=false"), std::string::npos) << second;
  EXPECT_NE(third.find(" preflight RecoverOnStartup: routes: read recovery journal: "), std::string::npos) << third;
}

TEST(OneShotTest, CommandLineErrorsAndHelp) {
  const ProcessResult bad = runService({"-no-such-option"});
  EXPECT_EQ(bad.code, 2);
  EXPECT_EQ(bad.err.rfind("flag provided but not defined: -no-such-option\nUsage of ", 0), 0u) << bad.err;
  EXPECT_EQ(bad.out, "");

  const ProcessResult help = runService({"-help"});
  EXPECT_EQ(help.code, 0);
  EXPECT_NE(help.out.find("  -write-sid-token string\n"), std::string::npos);
  EXPECT_EQ(help.err, "");
}

}  // namespace
}  // namespace brisdal::service
