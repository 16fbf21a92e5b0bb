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

}  // namespace

CommandRunner SystemCommandRunner(std::chrono::milliseconds time_limit) {
  const Result<std::string> search_path = systemSearchPath();
  return [time_limit, search_path](const std::string& program,
                                   const std::vector<std::string>& args) {
    if (!search_path) return RunOutput{.Output = {}, .Err = search_path.error()};
    auto [ctx, cancel] = WithTimeout(Background(), time_limit);
    RunOutput out = RunKeepingOutput(ctx, program, args, RunOptions{.SearchPath = *search_path});
    cancel();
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
