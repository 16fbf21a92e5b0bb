#include "diag/logger.h"

#include <mutex>
#include <shared_mutex>
#include <utility>

#include "diag/sanitize.h"

namespace brisdal::diag {

Logger::Logger(std::unique_ptr<FileSink> file) : file_(std::move(file)) {}

void Logger::Log(std::string_view level, std::string_view component, std::string_view event,
                 std::string_view message) {
  Event e;
  e.Time = brisdal::Time::Now();
  e.Level = level;
  e.Component = Sanitize(component);
  e.Event = Sanitize(event);
  e.Message = Sanitize(message);

  ring_.appendClean(e);
  if (file_) (void)file_->WriteLine(e.Format());
  std::shared_ptr<const Hook> hook;
  {
    std::shared_lock lock(hook_mu_);
    hook = hook_;
  }
  if (hook) (*hook)(e);
}

void Logger::InfoFields(std::string_view component, std::string_view event,
                        const FieldMap& fields) {
  Log(kLevelInfo, component, event, Fields(fields));
}

void Logger::SetHook(Hook hook) {
  auto installed = hook ? std::make_shared<const Hook>(std::move(hook)) : nullptr;
  std::unique_lock lock(hook_mu_);
  hook_ = std::move(installed);
}

}  // namespace brisdal::diag
