// The command runner: runs a program with an argument vector (never through a shell) and
// returns what it wrote to standard output and standard error, captured together through
// one pipe in the order written.
//
// The program is looked up on PATH (or on RunOptions::SearchPath) unless its name contains
// a slash; entries that are empty or relative are skipped (a privileged process must not
// run programs from its working directory); when PATH is unset the system default path is
// used. Standard input is /dev/null; the child inherits the environment (or gets exactly
// RunOptions::Env), with default signal handling and an empty signal mask.
//
// Errors: "<program> <args joined by blanks>: <cause> (<output trimmed of white space>)",
// whose cause (kept for Is/As) is one of:
//   - ExitError: "exit status 1", or "signal: killed" when a signal ended the program;
//   - the context's error (kCanceled, kDeadlineExceeded) when it ended before the program
//     did: the program is then killed with SIGKILL and reaped, and Run returns at once
//     without waiting for descendants that may still hold the output pipe;
//   - kExecNotFound wrapped as "exec: \"<program>\": executable file not found in $PATH";
//   - a start failure "fork/exec <path>: <reason>" or a pipe/wait failure.
//
// Every descriptor Run opens is close-on-exec and closed before it returns; the child is
// always reaped. Thread-safety: Run may be called from any number of threads at once.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace brisdal {

// "executable file not found in $PATH"
extern const Error kExecNotFound;

// How a program ended unsuccessfully.
class ExitError final : public ErrorValue {
 public:
  // exit_code when it exited, or signal (then exit_code is -1) when a signal ended it.
  ExitError(int exit_code, int signal) : exit_code_(exit_code), signal_(signal) {}
  std::string Text() const override;
  int ExitCode() const { return exit_code_; }
  int Signal() const { return signal_; }

 private:
  int exit_code_;
  int signal_;
};

// How a program is found and what it sees; the defaults are this process's PATH and
// environment.
struct RunOptions {
  std::optional<std::string> SearchPath{};       // ':'-separated directories
  std::optional<std::vector<std::string>> Env{};  // "NAME=value" entries, the whole environment
};

Result<std::string> Run(const Context& ctx, const std::string& program,
                        const std::vector<std::string>& args, const RunOptions& options = {});

// What a program wrote and how it ended, for callers that read the output of a failed run
// too (a tool that reports "not found" with a non-zero status): Err is Run's error, whose
// text quotes the output trimmed; Output is all of it, as written.
struct RunOutput {
  std::string Output;
  Error Err;
};
RunOutput RunKeepingOutput(const Context& ctx, const std::string& program,
                           const std::vector<std::string>& args, const RunOptions& options = {});

}  // namespace brisdal
