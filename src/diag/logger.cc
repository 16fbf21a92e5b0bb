#include "diag/logger.h"

#include <mutex>
#include <shared_mutex>
#include <utility>

#include "base/errorf.h"
#include "base/process_log.h"
#include "diag/sanitize.h"

namespace brisdal::diag {

namespace {

Event diagEvent(std::string_view level, std::string_view event, std::string message) {
  Event e;
  e.Time = brisdal::Time::Now();
  e.Level = level;
  e.Component = "DIAG";
  e.Event = event;
  e.Message = Sanitize(message);
  return e;
}

}  // namespace

Logger::Logger(std::unique_ptr<FileSink> file) : file_(std::move(file)), file_off_(file_ && !file_->IsOpen()) {}

void Logger::Log(std::string_view level, std::string_view component, std::string_view event,
                 std::string_view message) {
  Event e;
  e.Time = brisdal::Time::Now();
  e.Level = level;
  e.Component = Sanitize(component);
  e.Event = Sanitize(event);
  e.Message = Sanitize(message);

  ring_.appendClean(e);
  if (file_) writeFile(e);
  hand(e);
}

// A sink that turns off, or back on, is said once each way: in the ring and to the hook,
// and, while the file cannot say it, on standard error.
void Logger::writeFile(const Event& e) {
  const brisdal::Error err = file_->WriteLine(e.Format());
  if (err && !file_off_.exchange(true)) {
    const Event off = diagEvent(kLevelWarn, "file_off", err.Text() + "; retrying");
    plog::Printf("event log file off: %v; retrying", err.Text());
    ring_.appendClean(off);
    hand(off);
  } else if (!err && file_off_.exchange(false)) {
    const Event ready = diagEvent(kLevelInfo, "file_ready", Sprintf("path=%s", file_->Path().string()));
    ring_.appendClean(ready);
    (void)file_->WriteLine(ready.Format());
    hand(ready);
  }
}

void Logger::hand(const Event& e) {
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
