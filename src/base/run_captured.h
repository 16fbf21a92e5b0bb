// The platform half of the command runner (run.h): finds and runs the program, appending
// what it writes to *output, and returns how it ended (empty when it exited with status
// 0), with run.h's causes. Run adds the program, its arguments and its output to the text.
// Internal to base.
#pragma once

#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/run.h"

namespace brisdal {

Error RunCaptured(const Context& ctx, const std::string& program,
                  const std::vector<std::string>& args, const RunOptions& options,
                  std::string* output);

}  // namespace brisdal
