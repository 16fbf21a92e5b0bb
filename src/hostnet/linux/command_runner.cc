/*
 * Builds a runner that starts programs from the system directories, with a new time limit for each
 * call.
 */
#include "hostnet/linux/command_runner.h"

#include "base/context.h"
#include "base/run.h"

namespace brisdal::hostnet {

CommandRunner SystemCommandRunner(std::chrono::milliseconds time_limit) {
  // The limit is captured by value because the returned function outlives this call.
  return [time_limit](const std::string& program, const std::vector<std::string>& args) {
    const RunOptions options{
        .SearchPath = kSystemSearchPath,
        .Env = std::vector<std::string>{std::string("PATH=") + kSystemSearchPath, "LC_ALL=C"}};
    auto [ctx, cancel] = WithTimeout(Background(), time_limit);
    Result<std::string> out = Run(ctx, program, args, options);
    cancel();
    return out;
  };
}

}  // namespace brisdal::hostnet
