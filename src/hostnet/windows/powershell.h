// Windows PowerShell's networking cmdlets, run as the process "powershell.exe" with the
// arguments -NoProfile, -NonInteractive, -Command and a script that begins
// "$ErrorActionPreference='Stop'; ", so that a failing cmdlet ends it unsuccessfully,
// and then sets the console's output encoding to UTF-8 without a byte order mark:
// redirected, PowerShell otherwise writes in the OEM code page, in which a localized
// adapter alias ("Wi-Fi Ä") comes back other than it is, and no later cmdlet finds it.
// (The setter needs a console, which the runner gives every child, hidden; should it fail
// all the same, the script runs on, and only text beyond ASCII would come back mangled.)
//
// Outside texts (adapter aliases, server addresses) never change what a script does:
// each goes in as a single-quoted literal in which every one of PowerShell's
// single-quote characters is doubled (the ASCII one and U+2018 to U+201B, which
// PowerShell's parser takes alike), so that the text cannot end the literal. The cmdlets'
// adapter name parameters also take a wildcard pattern, where an alias "*" would name
// every adapter: an alias given to them has the pattern characters * ? [ ] and the
// backtick escaped with a backtick first, and so names only an adapter with exactly that
// alias.
//
// Thread-safety: pure functions, and the runner's own.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "hostnet/windows/command_runner.h"

namespace brisdal::hostnet {

inline constexpr char kPowerShellProgram[] = "powershell.exe";
inline constexpr char kPowerShellPrologue[] =
    "$ErrorActionPreference='Stop'; "
    "try { [Console]::OutputEncoding = New-Object System.Text.UTF8Encoding $false } catch {}; ";

// text as a single-quoted literal: O'Brien gives 'O''Brien'.
std::string PowerShellLiteral(std::string_view text);
// alias as a literal that a name parameter matches exactly: Wi-Fi [2] gives 'Wi-Fi `[2`]'.
std::string PowerShellAliasLiteral(std::string_view alias);

// Runs kPowerShellPrologue followed by script.
RunOutput RunPowerShell(const CommandRunner& run, const std::string& script);

// "<text>: <how the process ended> (<its output trimmed>)", keeping the process error as
// cause: the form of every failed cmdlet's error.
Error PowerShellError(const std::string& text, const RunOutput& run);

}  // namespace brisdal::hostnet
