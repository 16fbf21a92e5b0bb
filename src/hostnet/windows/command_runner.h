// CommandRunner: how the Windows back end runs a system program (powershell.exe, netsh,
// route) with an argument vector, never through a shell, so that tests can stand in for
// the programs.
//
// The system runner takes programs only from the system directory and its Windows
// PowerShell folder (kPowerShellFolder), never from PATH or the working directory, and
// ends a program that runs past its time limit.
//
// A run gives base/run.h's RunOutput: all the program wrote (standard output and error
// together) as UTF-8, and, when it did not exit with status 0, Run's error "<program> <args>:
// <cause> (<output trimmed>)", whose one cause is how the program ended (an ExitError,
// "executable file not found in $PATH", or the context's "context deadline exceeded"
// for a program past its time limit). ProcessError gives that cause.
//
// What the programs write is decoded (DecodingConsoleOutput): PowerShell's output is
// UTF-8, as the scripts' prologue asks of it (powershell.h); every other program (netsh,
// route) writes to the pipe in the console's code page, the OEM one.
//
// A failed change of something already gone is told by what the program said
// (OutputSays) and reported as GoneError, which wraps kNotFound (host_network.h).
//
// Thread-safety: the system runner may be called from any number of threads.
#pragma once

#include <chrono>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/run.h"

namespace brisdal::hostnet {

using CommandRunner =
    std::function<RunOutput(const std::string& program, const std::vector<std::string>& args)>;

// Below the system directory.
inline constexpr char kPowerShellFolder[] = "WindowsPowerShell\\v1.0";
// PowerShell can take many seconds to start on a busy host; a hung one must not hold the
// applier for ever.
inline constexpr std::chrono::seconds kCommandTimeLimit{60};

CommandRunner SystemCommandRunner(std::chrono::milliseconds time_limit = kCommandTimeLimit);

// raw, whose output is as the programs wrote it, with the output (and the error's quote
// of it) made UTF-8: PowerShell's taken as UTF-8 (a byte order mark dropped), every other
// program's decoded from oem_code_page.
CommandRunner DecodingConsoleOutput(CommandRunner raw, unsigned oem_code_page);

// How a failed run ended, without the program, arguments and output around it.
Error ProcessError(const RunOutput& run);

// Whether the run failed and its output holds one of words (lower case), ignoring ASCII
// letter case. Only the program's own words count: the error text around them also holds
// the arguments, and, for a program that never started, "file not found" about it.
bool OutputSays(const RunOutput& run, std::initializer_list<std::string_view> words);

// err, with the same text, also wrapping kNotFound.
Error GoneError(const Error& err);

}  // namespace brisdal::hostnet
