#include "base/run.h"

#include "base/errorf.h"
#include "base/run_captured.h"
#include "base/strings.h"

namespace brisdal {

const Error kExecNotFound = Error::New("executable file not found in $PATH");

namespace {

std::string JoinArgs(const std::vector<std::string>& args) {
  std::string joined;
  for (size_t i = 0; i < args.size(); ++i) {
    if (i > 0) joined += ' ';
    joined += args[i];
  }
  return joined;
}

}  // namespace

Result<std::string> Run(const Context& ctx, const std::string& program,
                        const std::vector<std::string>& args, const RunOptions& options) {
  std::string output;
  Error cause = RunCaptured(ctx, program, args, options, &output);
  if (!cause) return output;
  return Fail(Errorf("%s %s: %w (%s)", program, JoinArgs(args), cause, std::string(TrimSpace(output))));
}

}  // namespace brisdal
