#include "hostnet/windows/command_runner.h"

#include <windows.h>
// windows.h names a function SearchPath, which would rename RunOptions' member here.
#undef SearchPath

#include "base/context.h"
#include "base/errorf.h"
#include "base/strings.h"
#include "base/windows/wide.h"
#include "base/windows/win_error.h"
#include "hostnet/host_network.h"
#include "hostnet/windows/powershell.h"

namespace brisdal::hostnet {
namespace {

// "<system>;<system>\WindowsPowerShell\v1.0".
Result<std::string> systemSearchPath() {
  wchar_t system[MAX_PATH];
  const UINT n = ::GetSystemDirectoryW(system, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return Fail(Errorf("winnet: system directory: %w", LastWinError()));
  const std::string dir = Narrow(std::wstring_view(system, n));
  return dir + ";" + dir + "\\" + kPowerShellFolder;
}

constexpr std::string_view kUtf8ByteOrderMark = "\xEF\xBB\xBF";

std::string decodedOutput(const std::string& program, std::string_view raw,
                          unsigned oem_code_page) {
  if (program != kPowerShellProgram) return NarrowCodePage(raw, oem_code_page);
  if (raw.substr(0, kUtf8ByteOrderMark.size()) == kUtf8ByteOrderMark) {
    raw.remove_prefix(kUtf8ByteOrderMark.size());
  }
  return NarrowCodePage(raw, CP_UTF8);
}

}  // namespace

CommandRunner SystemCommandRunner(std::chrono::milliseconds time_limit) {
  const Result<std::string> search_path = systemSearchPath();
  CommandRunner raw = [time_limit, search_path](const std::string& program,
                                                const std::vector<std::string>& args) {
    if (!search_path) return RunOutput{.Output = {}, .Err = search_path.error()};
    auto [ctx, cancel] = WithTimeout(Background(), time_limit);
    RunOutput out = RunKeepingOutput(ctx, program, args, RunOptions{.SearchPath = *search_path});
    cancel();
    return out;
  };
  return DecodingConsoleOutput(std::move(raw), ConsoleOutputCodePage());
}

// The error is Run's again ("<program> <args>: <cause> (<output trimmed>)"), quoting the
// decoded output.
CommandRunner DecodingConsoleOutput(CommandRunner raw, unsigned oem_code_page) {
  return [raw = std::move(raw), oem_code_page](const std::string& program,
                                               const std::vector<std::string>& args) {
    RunOutput out = raw(program, args);
    if (out.Output.empty()) return out;  // nothing to decode, nor quoted in the error
    out.Output = decodedOutput(program, out.Output, oem_code_page);
    if (!out.Err) return out;
    std::string line = program;
    for (const std::string& arg : args) line += " " + arg;
    out.Err = Errorf("%s: %w (%s)", line, ProcessError(out), std::string(TrimSpace(out.Output)));
    return out;
  };
}

Error ProcessError(const RunOutput& run) {
  const std::vector<Error> causes = run.Err.Causes();
  return causes.empty() ? run.Err : causes.front();
}

bool OutputSays(const RunOutput& run, std::initializer_list<std::string_view> words) {
  if (!run.Err) return false;
  const std::string said = ToLowerASCII(run.Output);
  for (std::string_view w : words) {
    if (said.find(w) != std::string::npos) return true;
  }
  return false;
}

Error GoneError(const Error& err) { return WrapError(err.Text(), {err, kNotFound}); }

}  // namespace brisdal::hostnet
