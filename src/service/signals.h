// The process's stop signals: SIGINT and SIGTERM end the console process, SIGTERM stops
// the service. BlockStopSignals must run first thing in main, before any thread exists,
// so that every thread inherits the block and the signals wait for SignalWatch instead
// of ending the process.
//
// Thread-safety: SignalWatch's members may be called from any thread.
#pragma once

#include <functional>
#include <thread>

#include "base/owned_fd.h"

namespace brisdal::service {

void BlockStopSignals();

// Calls on_signal (on its own thread) with each SIGINT or SIGTERM received, until it is
// destroyed.
class SignalWatch {
 public:
  explicit SignalWatch(std::function<void(int signo)> on_signal);
  SignalWatch(const SignalWatch&) = delete;
  SignalWatch& operator=(const SignalWatch&) = delete;
  ~SignalWatch();

 private:
  void run();

  std::function<void(int)> on_signal_;
  OwnedFd signals_;  // signalfd for SIGINT and SIGTERM
  OwnedFd wake_;     // eventfd the destructor signals
  std::thread thread_;
};

}  // namespace brisdal::service
