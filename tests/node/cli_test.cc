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
      {{"keygen", "--help"}, 0},
      {{"serve", "-h"}, 0},
      {{"issue-ticket", "--subject", "x", "--help"}, 0},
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

// Help goes to standard output; an error is one line on standard error naming what is
// wrong and where the help is.
TEST(CommandLine, HelpAndErrorTexts) {
  struct Case {
    std::vector<std::string> args;
    std::string out_begins;
    std::string err;
  };
  const Case cases[] = {
      {{"keygen", "--help"}, "usage: brisdal-node keygen --out PREFIX\n\n      a new Ed25519 key pair", ""},
      {{"serve", "--help"}, "usage: brisdal-node serve --config FILE\n", ""},
      {{"catalog-keys", "-h"}, "usage: brisdal-node catalog-keys --key ID=PUBLIC_KEY_FILE...\n", ""},
      {{"keygen", "--bogus", "x"}, "", "brisdal-node keygen: unknown flag --bogus (brisdal-node keygen --help)\n"},
      {{"keygen", "--out"}, "", "brisdal-node keygen: flag --out needs a value (brisdal-node keygen --help)\n"},
      {{"make-pki", "--days", "many"}, "", "brisdal-node make-pki: invalid number \"many\" (brisdal-node make-pki --help)\n"},
      {{"frobnicate"}, "", "brisdal-node: unknown command frobnicate (brisdal-node --help)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1 % c.args.size()]);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    Main(c.args);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(out.substr(0, c.out_begins.size()), c.out_begins);
    if (c.out_begins.empty()) {
      EXPECT_EQ(out, "");
    }
    EXPECT_EQ(err, c.err);
  }
}

}  // namespace
}  // namespace brisdal::node
