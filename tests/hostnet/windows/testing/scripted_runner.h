// A CommandRunner that records the commands it is given and answers as the test says.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/errorf.h"
#include "base/run.h"
#include "base/strings.h"
#include "hostnet/windows/command_runner.h"
#include "hostnet/windows/powershell.h"

namespace brisdal::hostnet::testutil {

using Call = std::vector<std::string>;  // the program, then its arguments

// A run that exited with status code after writing output, with Run's error text.
inline RunOutput Failed(const Call& call, std::string output, int code = 1) {
  std::string line = call.front();
  for (size_t i = 1; i < call.size(); ++i) line += " " + call[i];
  Error err =
      Errorf("%s: %w (%s)", line, MakeError<ExitError>(code, 0), std::string(TrimSpace(output)));
  return RunOutput{.Output = std::move(output), .Err = err};
}

inline RunOutput Succeeded(std::string output = "") {
  return RunOutput{.Output = std::move(output), .Err = Error()};
}

// The call that runs script in PowerShell.
inline Call PowerShellCall(const std::string& script) {
  return {kPowerShellProgram, "-NoProfile", "-NonInteractive", "-Command",
          kPowerShellPrologue + script};
}

struct ScriptedRunner {
  std::vector<Call> calls;
  // Answers a call; unset: success without output.
  std::function<RunOutput(const Call& call)> answer;

  CommandRunner Runner() {
    return [this](const std::string& program, const std::vector<std::string>& args) {
      Call call{program};
      call.insert(call.end(), args.begin(), args.end());
      calls.push_back(call);
      return answer ? answer(call) : Succeeded();
    };
  }
};

}  // namespace brisdal::hostnet::testutil
