#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "recoverylog/testing/temp_dir.h"
#include "service/linux/unit_control.h"

namespace brisdal::service {
namespace {

using namespace std::chrono_literals;

// Puts a scripted systemctl first on PATH for the test's lifetime.
class PrivatePath {
 public:
  // PATH becomes this one directory and nothing else, so a script may use only shell builtins or
  // absolute paths such as /bin/sleep.
  explicit PrivatePath(const std::string& script) {
    const std::string path = dir_.File("systemctl");
    // The stream closes at the end of the statement; Linux refuses to execute a file still open
    // for writing.
    std::ofstream(path) << "#!/bin/sh\n" << script;
    ::chmod(path.c_str(), 0755);
    if (const char* old = std::getenv("PATH")) old_ = old;
    ::setenv("PATH", dir_.path().c_str(), 1);
  }
  ~PrivatePath() { ::setenv("PATH", old_.c_str(), 1); }

 private:
  brisdal::testutil::TempDir dir_;
  std::string old_;
};

TEST(SystemctlToolTest, PassesTheArgumentsAsTheyAreAndKeepsTheOutput) {
  struct Case {
    const char* name;
    std::string script;
    std::string output;
    std::string err;  // empty: success
    std::chrono::milliseconds limit;
  };
  // Standard output and standard error arrive together, without the last newline. On failure the
  // text moves into the error's parentheses and Output stays empty. The hung script uses exec, so
  // the kill hits the sleep itself.
  const Case cases[] = {
      {"each argument one item", "for a in \"$@\"; do echo \"[$a]\"; done; echo warn >&2\n",
       "[show]\n[--property=User]\n[a b;c]\nwarn", "", 30s},
      {"a failure quotes its output", "echo 'Unit brisdal.service not loaded.' >&2; exit 5\n", "",
       "systemctl show --property=User a b;c: exit status 5 (Unit brisdal.service not loaded.)", 30s},
      {"a hung systemctl is killed at the limit", "exec /bin/sleep 30\n", "",
       "systemctl show --property=User a b;c: context deadline exceeded ()", 200ms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PrivatePath path(c.script);
    const ToolResult r = SystemctlTool(c.limit)({"show", "--property=User", "a b;c"});
    EXPECT_EQ(r.Output, c.output);
    EXPECT_EQ(r.Err ? r.Err.Text() : "", c.err);
  }
}

}  // namespace
}  // namespace brisdal::service
