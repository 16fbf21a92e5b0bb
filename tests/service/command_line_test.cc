#include "service/command_line.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/errorf.h"
#include "ipc/control_listener.h"

namespace brisdal::service {
namespace {

using Outcome = ParsedCommandLine::Outcome;

TEST(CommandLineTest, Forms) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    Outcome outcome;
    // Compared in every case, so a run or help outcome must also leave the error text empty.
    std::string error;
  };
  const Case cases[] = {
      {"nothing", {}, Outcome::kRun, ""},
      {"one dash", {"-console"}, Outcome::kRun, ""},
      {"two dashes", {"--console"}, Outcome::kRun, ""},
      {"boolean with value", {"-console=false"}, Outcome::kRun, ""},
      {"string from next argument", {"-pipe", "/tmp/x.sock"}, Outcome::kRun, ""},
      {"string after equals", {"--pipe=/tmp/x.sock"}, Outcome::kRun, ""},
      {"help", {"-h"}, Outcome::kHelp, ""},
      {"long help", {"--help"}, Outcome::kHelp, ""},
      {"unknown option", {"-colour"}, Outcome::kError, "flag provided but not defined: -colour"},
      {"malformed boolean", {"-console=maybe"}, Outcome::kError,
       "invalid boolean value \"maybe\" for -console: parse error"},
      {"string without value", {"-pipe"}, Outcome::kError, "flag needs an argument: -pipe"},
      {"three dashes", {"---console"}, Outcome::kError, "bad flag syntax: ---console"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ParsedCommandLine parsed = ParseCommandLine(c.args);
    EXPECT_EQ(parsed.outcome, c.outcome);
    EXPECT_EQ(parsed.error, c.error);
  }
}

TEST(CommandLineTest, Values) {
  ParsedCommandLine p = ParseCommandLine({"-console=1", "--pipe", "/tmp/a.sock", "-provision-sid", "-sid=S-1-22-1-5",
                                          "-console=F", "-ca-file", "-weird-but-a-value"});
  ASSERT_EQ(p.outcome, Outcome::kRun) << p.error;
  EXPECT_FALSE(p.options.console);  // the later setting wins
  EXPECT_EQ(p.options.pipe, "/tmp/a.sock");
  EXPECT_TRUE(p.options.provision_sid);
  EXPECT_EQ(p.options.sid, "S-1-22-1-5");
  EXPECT_EQ(p.options.ca_file, "-weird-but-a-value");

  // Defaults, and the first argument that is not an option ends parsing.
  p = ParseCommandLine({"extra", "-colour"});
  ASSERT_EQ(p.outcome, Outcome::kRun);
  EXPECT_EQ(p.options.pipe, ipc::kDefaultPipe);
  EXPECT_FALSE(p.options.console);
  EXPECT_EQ(ParseCommandLine({"--", "-colour"}).outcome, Outcome::kRun);
}

TEST(CommandLineTest, UsageListsOptionsAlphabetically) {
  const std::string usage = Usage("brisdal-service");
  EXPECT_EQ(usage.rfind("Usage of brisdal-service:\n", 0), 0u);
  std::vector<std::string> names;
  for (size_t at = usage.find("\n  -"); at != std::string::npos; at = usage.find("\n  -", at + 1)) {
    const size_t start = at + 4;
    names.push_back(usage.substr(start, usage.find_first_of(" \n", start) - start));
  }
  ASSERT_EQ(names.size(), 19u);
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  EXPECT_NE(usage.find(Sprintf("  -pipe string\n    \tnamed pipe path (default %q)\n", ipc::kDefaultPipe)),
            std::string::npos)
      << usage;
  EXPECT_NE(usage.find("  -console\n    \trun as console process (named pipe server; for tests)\n"), std::string::npos);
}

}  // namespace
}  // namespace brisdal::service
