// The process's stop requests: on Linux SIGINT and SIGTERM, on Windows the console's
// Ctrl+C and Ctrl+Break and its close, log-off and shutdown events. They end the console
// process, and SIGTERM stops the Linux service. BlockStopSignals must run first thing in
// main, before any thread exists, so that on Linux every thread inherits the block and
// the signals wait for SignalWatch instead of ending the process (on Windows it does
// nothing: a console event without a watch keeps the system's default).
//
// Thread-safety: SignalWatch's members may be called from any thread.
#pragma once

#include <functional>
#include <memory>

namespace brisdal::service {

void BlockStopSignals();

// Calls on_signal (on a thread of its own, not the caller's) with each stop request
// received, until it is destroyed: the signal number on Linux, the console event on
// Windows.
class SignalWatch {
 public:
  explicit SignalWatch(std::function<void(int signo)> on_signal);
  SignalWatch(const SignalWatch&) = delete;
  SignalWatch& operator=(const SignalWatch&) = delete;
  ~SignalWatch();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace brisdal::service
