// The process log: plain lines on standard error, for what happens outside the event log
// (start-up failures, one-shot commands, a few engine lines).
//
// Each line is prefixed with the local date and time, "2025/03/07 14:05:09 ", and ends
// with a line feed (added when the message lacks one). Formats take the Go verbs of
// base/errorf.h. A line is one write(2) under a process-wide lock, so lines from
// concurrent callers never interleave. Write errors are ignored: there is nowhere left
// to report them.
//
// Fatalf writes its line, flushes the C stdio streams (a one-shot command's output on
// standard output must not be lost) and ends the process at once with exit status 1,
// without running destructors or exit handlers.
//
// Thread-safety: every function may be called from any thread.
#pragma once

#include <string_view>

#include "base/errorf.h"

namespace brisdal::plog {

// Writes one line: the prefix, message, and a line feed unless message ends with one.
void Print(std::string_view message);

// Print, then end the process with exit status 1.
[[noreturn]] void Fatal(std::string_view message);

template <class... Args>
void Printf(std::string_view format, const Args&... args) {
  Print(Sprintf(format, args...));
}

template <class... Args>
[[noreturn]] void Fatalf(std::string_view format, const Args&... args) {
  Fatal(Sprintf(format, args...));
}

}  // namespace brisdal::plog
