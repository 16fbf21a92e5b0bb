#include "hostnet/linux/command_runner.h"

#include "base/context.h"
#include "base/run.h"

namespace brisdal::hostnet {

CommandRunner SystemCommandRunner() {
  return [](const std::string& program, const std::vector<std::string>& args) {
    return Run(Context(), program, args);
  };
}

}  // namespace brisdal::hostnet
