// What the system programs write comes back as UTF-8, for adapter aliases beyond ASCII
// (localized names such as "WLAN Ä" or "Беспроводная сеть"): through a runner that
// writes as the real programs do when redirected, PowerShell in the OEM code page unless
// its script sets the output encoding, netsh in the OEM code page always.
#include <gtest/gtest.h>
#include <windows.h>

#include "base/windows/wide.h"
#include "hostnet/windows/command_runner.h"
#include "hostnet/windows/powershell.h"
#include "hostnet/windows/testing/fake_ip_helper.h"
#include "hostnet/windows/testing/scripted_runner.h"
#include "hostnet/windows/windows_host_network.h"

namespace brisdal::hostnet {
namespace {

using testutil::Call;
using testutil::PowerShellCall;

constexpr char kUtf8Output[] =
    "[Console]::OutputEncoding = New-Object System.Text.UTF8Encoding $false";

std::string inCodePage(const std::string& utf8, unsigned code_page) {
  const std::wstring wide = Widen(utf8);
  const int n = ::WideCharToMultiByte(code_page, 0, wide.data(), int(wide.size()), nullptr, 0,
                                      nullptr, nullptr);
  std::string out(size_t(n), '\0');
  ::WideCharToMultiByte(code_page, 0, wide.data(), int(wide.size()), out.data(), n, nullptr,
                        nullptr);
  return out;
}

// Writes text as the program would to a pipe: in UTF-8 only for a PowerShell script that
// asked for it.
std::string asWritten(const Call& call, const std::string& text, unsigned oem_code_page) {
  const bool utf8 =
      call.front() == kPowerShellProgram && call.back().find(kUtf8Output) != std::string::npos;
  return utf8 ? text : inCodePage(text, oem_code_page);
}

struct Alias {
  std::string name;
  unsigned oem_code_page;
};

const Alias kAliases[] = {
    {"WLAN \xC3\x84", 850},                     // WLAN Ä
    {"Connexion r\xC3\xA9seau sans fil", 850},  // Connexion réseau sans fil
    {"\xD0\x91\xD0\xB5\xD1\x81\xD0\xBF\xD1\x80\xD0\xBE\xD0\xB2", 866},  // Беспров
    {"Ethernet", 437},
};

TEST(ConsoleOutputTest, ALocalizedAliasReadFromPowerShellNamesTheSameAdapter) {
  for (const Alias& a : kAliases) {
    SCOPED_TRACE(a.name);
    testutil::FakeIpHelper fake;
    fake.adapters = {{3, 0x0006000001000000, kOperStatusUp, 6, a.name, "Intel(R) Wireless"}};
    testutil::ScriptedRunner script;
    script.answer = [&](const Call& call) {
      return testutil::Succeeded(asWritten(
          call, "{\"Enabled\":true,\"Name\":\"" + a.name + "\",\"ComponentID\":\"ms_tcpip6\"}",
          a.oem_code_page));
    };
    WindowsHostNetwork host(
        {.Api = fake.Api(), .Runner = DecodingConsoleOutput(script.Runner(), a.oem_code_page)});
    Result<IPv6State> state = host.CaptureIPv6State(3);
    ASSERT_TRUE(state) << state.error().Text();
    EXPECT_EQ(state->InterfaceName, a.name);
    // The name read back names the same adapter to the next cmdlet.
    ASSERT_FALSE(host.SetDNSServersOnAlias(state->InterfaceName, {"10.77.0.1"}));
    EXPECT_EQ(script.calls.back(),
              PowerShellCall("Set-DnsClientServerAddress -InterfaceAlias " +
                             PowerShellAliasLiteral(a.name) +
                             " -ServerAddresses @('10.77.0.1') -ErrorAction Stop; "
                             "Clear-DnsClientCache -ErrorAction Stop"));
  }
}

TEST(ConsoleOutputTest, WhatNetshSaysIsReadInTheOEMCodePage) {
  for (const Alias& a : kAliases) {
    SCOPED_TRACE(a.name);
    const std::string said = "L'interface " + a.name + " est introuvable.";
    testutil::ScriptedRunner script;
    script.answer = [&](const Call& call) {
      RunOutput out = testutil::Failed(call, asWritten(call, said, a.oem_code_page));
      return out;
    };
    testutil::FakeIpHelper fake;
    WindowsHostNetwork host(
        {.Api = fake.Api(), .Runner = DecodingConsoleOutput(script.Runner(), a.oem_code_page)});
    Error err = host.ResetTunnelAddress(a.name);
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Text(), "netsh interface ip set address name=" + a.name +
                              " dhcp: exit status 1 (" + said + ")");
    EXPECT_NE(As<ExitError>(err), nullptr);
  }
}

TEST(ConsoleOutputTest, PowerShellsByteOrderMarkIsDropped) {
  testutil::ScriptedRunner script;
  script.answer = [](const Call&) { return testutil::Succeeded("\xEF\xBB\xBFnull"); };
  const RunOutput out = RunPowerShell(DecodingConsoleOutput(script.Runner(), 850), "x");
  EXPECT_EQ(out.Output, "null");
}

}  // namespace
}  // namespace brisdal::hostnet
