// CommandRunner: how the Linux back end runs a system program (ip, resolvectl) with an
// argument vector, so that tests can stand in for the programs.
//
// Errors: base/run.h's, which carry the program, its arguments and its output.
//
// Thread-safety: the system runner may be called from any number of threads.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/error.h"

namespace brisdal::hostnet {

using CommandRunner = std::function<Result<std::string>(const std::string& program,
                                                        const std::vector<std::string>& args)>;

// Runs the program found on PATH and returns its combined output.
CommandRunner SystemCommandRunner();

}  // namespace brisdal::hostnet
