// CommandRunner: how the Linux back end runs a system program (ip, resolvectl) with an
// argument vector, so that tests can stand in for the programs.
//
// The system runner never takes a program from the caller's PATH or locale: it looks in
// the system directories only (kSystemSearchPath), gives the child an environment of
// just that PATH and LC_ALL=C (so messages and number formats are the same on every
// host), and kills a program that runs past its time limit.
//
// Errors: base/run.h's, which carry the program, its arguments and its output; a program
// past its time limit ends with the context's "context deadline exceeded".
//
// Thread-safety: the system runner may be called from any number of threads.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "base/error.h"

namespace brisdal::hostnet {

using CommandRunner = std::function<Result<std::string>(const std::string& program,
                                                        const std::vector<std::string>& args)>;

inline constexpr char kSystemSearchPath[] = "/usr/sbin:/usr/bin:/sbin:/bin";
inline constexpr std::chrono::seconds kCommandTimeLimit{20};

// Runs the program found in kSystemSearchPath and returns its combined output.
CommandRunner SystemCommandRunner(std::chrono::milliseconds time_limit = kCommandTimeLimit);

}  // namespace brisdal::hostnet
