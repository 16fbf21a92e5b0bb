// A CommandRunner that records the commands it is given and answers from a script.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "base/errorf.h"
#include "base/run.h"
#include "hostnet/linux/command_runner.h"

namespace brisdal::hostnet::testutil {

struct ScriptedRunner {
  // The command line ("program arg arg") and what it answers: output, or failure with
  // that output when listed in failures.
  std::map<std::string, std::string> outputs;
  std::map<std::string, std::string> failures;
  std::vector<std::string> calls;

  CommandRunner Runner() {
    return [this](const std::string& program,
                  const std::vector<std::string>& args) -> Result<std::string> {
      std::string line = program;
      for (const std::string& a : args) line += " " + a;
      calls.push_back(line);
      if (auto it = failures.find(line); it != failures.end()) {
        return Fail(Errorf("%s: %w (%s)", line, MakeError<ExitError>(2, 0), it->second));
      }
      auto it = outputs.find(line);
      return it == outputs.end() ? std::string() : it->second;
    };
  }
};

}  // namespace brisdal::hostnet::testutil
