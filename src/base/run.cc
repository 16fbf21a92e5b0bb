#include "base/run.h"

#include <utility>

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

RunOutput RunKeepingOutput(const Context& ctx, const std::string& program,
                           const std::vector<std::string>& args, const RunOptions& options) {
  RunOutput r;
  Error cause = RunCaptured(ctx, program, args, options, &r.Output);
  if (cause) r.Err = Errorf("%s %s: %w (%s)", program, JoinArgs(args), cause, std::string(TrimSpace(r.Output)));
  return r;
}

Result<std::string> Run(const Context& ctx, const std::string& program,
                        const std::vector<std::string>& args, const RunOptions& options) {
  RunOutput r = RunKeepingOutput(ctx, program, args, options);
  if (r.Err) return Fail(r.Err);
  return std::move(r.Output);
}

}  // namespace brisdal
