// The command line's exit statuses: 2 for a command line that is wrong, 1 for a
// command that fails, 0 for one that did its work.
#include <gtest/gtest.h>

#include "diag/temp_dir.h"
#include "node/cli.h"

namespace brisdal::node {
namespace {

TEST(CommandLine, ExitStatuses) {
  diag::TempDir dir;
  const std::string key = (dir.path() / "k").string();
  struct Case {
    std::vector<std::string> args;
    int want;
  };
  const Case cases[] = {
      {{}, 2},
      {{"--help"}, 0},
      {{"frobnicate"}, 2},
      {{"keygen", "--bogus", "x"}, 2},
      {{"keygen", "--out"}, 2},
      {{"keygen", "stray"}, 2},
      {{"keygen"}, 1},
      {{"keygen", "--out", key}, 0},
      {{"keygen", "--out=" + key}, 1},  // exists already
      {{"issue-ticket", "--valid-for", "10x"}, 2},
      {{"make-pki", "--days", "many"}, 2},
      {{"catalog-keys", "--key", "no-equals-sign"}, 2},
      {{"catalog-keys", "--key", "main=" + key + ".pub"}, 0},
  };
  for (const Case& c : cases) {
    std::string joined;
    for (const auto& a : c.args) joined += a + " ";
    EXPECT_EQ(Main(c.args), c.want) << joined;
  }
}

}  // namespace
}  // namespace brisdal::node
