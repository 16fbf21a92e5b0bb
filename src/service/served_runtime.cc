#include "service/served_runtime.h"

#include "base/process_log.h"

namespace brisdal::service {

std::unique_ptr<ServedRuntime> ServedRuntime::Start(const std::string& pipe, const std::string& ca_file,
                                                    RuntimeParts parts, std::function<void()> listening) {
  Result<std::unique_ptr<ServiceRuntime>> rt = newServiceRuntime(pipe, ca_file, std::move(parts));
  if (!rt) {
    plog::Printf("runtime: %v", rt.error().Text());
    return nullptr;
  }
  std::unique_ptr<ServedRuntime> run(new ServedRuntime(std::move(*rt)));
  ServedRuntime* self = run.get();
  run->server_ = std::thread([self, listening = std::move(listening)] {
    self->served_.TrySend(self->runtime_->Serve(self->root_.first, listening));
  });
  return run;
}

ServedRuntime::~ServedRuntime() {
  root_.second();
  if (server_.joinable()) server_.join();
}

}  // namespace brisdal::service
