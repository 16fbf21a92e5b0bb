// ServedRuntime: one run of the service under a service manager, as every host starts
// it: the runtime built, and its control channel served on a thread of its own under a
// root context, whose result arrives on Served().
//
// Ownership: owns the runtime, the root context and the server thread; the destructor
// cancels the context and joins the thread. Thread-safety: used by the host's control
// loop only.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "base/chan.h"
#include "base/context.h"
#include "base/error.h"
#include "service/runtime.h"

namespace brisdal::service {

class ServedRuntime {
 public:
  // Builds the runtime and starts serving (listening called once the channel listens).
  // A runtime that cannot be built is written on the process log ("runtime: %v") and
  // gives null.
  static std::unique_ptr<ServedRuntime> Start(const std::string& pipe, const std::string& ca_file,
                                              RuntimeParts parts, std::function<void()> listening = {});

  ~ServedRuntime();
  ServedRuntime(const ServedRuntime&) = delete;
  ServedRuntime& operator=(const ServedRuntime&) = delete;

  ServiceRuntime& Runtime() { return *runtime_; }
  // The control channel's result, once its server ends.
  Chan<Error>& Served() { return served_; }
  // Cancels the server's context.
  const CancelFunc& CancelServer() const { return root_.second; }

 private:
  explicit ServedRuntime(std::unique_ptr<ServiceRuntime> runtime) : runtime_(std::move(runtime)) {}

  const std::pair<Context, CancelFunc> root_ = WithCancel(Background());
  std::unique_ptr<ServiceRuntime> runtime_;
  Chan<Error> served_{1};
  std::thread server_;  // started last, joined by the destructor
};

}  // namespace brisdal::service
