#include "hostnet/windows/powershell.h"

#include <gtest/gtest.h>

#include "hostnet/windows/testing/scripted_runner.h"

namespace brisdal::hostnet {
namespace {

// PowerShell ends a single-quoted literal at any of these; each must be doubled.
TEST(PowerShellTest, EverySingleQuoteCharacterIsDoubled) {
  struct Case {
    std::string text;
    std::string want;
  };
  const Case cases[] = {
      {"Brisdal", "'Brisdal'"},
      {"O'Brien", "'O''Brien'"},
      {"", "''"},
      {"'", "''''"},
      {"a\xE2\x80\x98"
       "b",
       "'a\xE2\x80\x98\xE2\x80\x98"
       "b'"},  // U+2018
      {"x\xE2\x80\x99; Remove-Item C:\\ #", "'x\xE2\x80\x99\xE2\x80\x99; Remove-Item C:\\ #'"},
      {"\xE2\x80\x9A\xE2\x80\x9B", "'\xE2\x80\x9A\xE2\x80\x9A\xE2\x80\x9B\xE2\x80\x9B'"},
      // Neighbours of the quote marks, and a sequence cut short, stay as they are.
      {"\xE2\x80\x9C\xE2\x80\x97", "'\xE2\x80\x9C\xE2\x80\x97'"},
      {"end\xE2\x80", "'end\xE2\x80'"},
      {"$(calc) \"dq\" `n", "'$(calc) \"dq\" `n'"},
  };
  for (const Case& c : cases) EXPECT_EQ(PowerShellLiteral(c.text), c.want) << c.text;
}

// A name parameter takes a wildcard pattern: "*" would name every adapter.
TEST(PowerShellTest, AnAliasNamesOnlyItsOwnAdapter) {
  struct Case {
    std::string alias;
    std::string want;
  };
  const Case cases[] = {
      {"Ethernet 2", "'Ethernet 2'"}, {"*", "'`*'"},
      {"Wi-Fi [2]", "'Wi-Fi `[2`]'"}, {"Local Area Connection* 10", "'Local Area Connection`* 10'"},
      {"a?b`c", "'a`?b``c'"},         {"O'Brien*", "'O''Brien`*'"},
  };
  for (const Case& c : cases) EXPECT_EQ(PowerShellAliasLiteral(c.alias), c.want) << c.alias;
}

TEST(PowerShellTest, RunsTheScriptWithoutProfileStoppingAtTheFirstErrorAndWritingUTF8) {
  testutil::ScriptedRunner script;
  RunOutput out = RunPowerShell(script.Runner(), "Get-Thing");
  EXPECT_FALSE(out.Err);
  ASSERT_EQ(script.calls.size(), 1u);
  EXPECT_EQ(script.calls[0],
            (testutil::Call{"powershell.exe", "-NoProfile", "-NonInteractive", "-Command",
                            "$ErrorActionPreference='Stop'; try { [Console]::OutputEncoding "
                            "= New-Object System.Text.UTF8Encoding $false } catch {}; "
                            "Get-Thing"}));
}

TEST(PowerShellTest, AFailureNamesHowTheProcessEndedAndWhatItSaid) {
  const RunOutput run =
      testutil::Failed({"powershell.exe", "-Command", "x"}, "\r\n  it broke \r\n", 1);
  Error err = PowerShellError("winnet: Thing Alias=\"a\"", run);
  EXPECT_EQ(err.Text(), "winnet: Thing Alias=\"a\": exit status 1 (it broke)");
  EXPECT_NE(As<ExitError>(err), nullptr);
}

}  // namespace
}  // namespace brisdal::hostnet
