#include "diag/log.h"

#include <mutex>
#include <shared_mutex>
#include <utility>

#include "base/errorf.h"
#include "base/process_log.h"
#include "base/shared_mutex.h"
#include "diag/log_dir.h"

namespace brisdal::diag {
namespace {

struct ProcessLogger {
  SharedMutex mu;
  std::shared_ptr<Logger> logger;  // guarded by mu
};

// Deliberately never destroyed: static destructors and exit handlers may still log.
ProcessLogger& processLogger() {
  // A function-local static is initialised once even when threads race, and it works for logging
  // from other static initialisers before main.
  static ProcessLogger* const instance = new ProcessLogger;
  return *instance;
}

}  // namespace

std::shared_ptr<Logger> Default() {
  ProcessLogger& p = processLogger();
  {
    // The usual case, a logger that already exists, needs only the shared lock, so logging threads
    // do not block each other here.
    std::shared_lock lock(p.mu);
    if (p.logger) return p.logger;
  }
  std::unique_lock lock(p.mu);
  // Tested again because another thread may have installed a logger between the two locks; without
  // this it would be overwritten.
  if (!p.logger) p.logger = std::make_shared<Logger>(nullptr);
  return p.logger;
}

std::shared_ptr<Logger> InitDefault(std::unique_ptr<FileSink> file) {
  // Built before the lock is taken, so that only the pointer swap happens under it.
  auto logger = std::make_shared<Logger>(std::move(file));
  ProcessLogger& p = processLogger();
  std::shared_ptr<Logger> previous;  // released outside the lock
  {
    std::unique_lock lock(p.mu);
    previous = std::exchange(p.logger, logger);
  }
  return logger;
}

std::shared_ptr<Logger> MustInitFile() {
  (void)EnsureDirReady();  // NewFileSink reports the same failure
  Result<std::unique_ptr<FileSink>> sink =
      NewFileSink(DefaultLogDir(), std::string(kDefaultFileName), kDefaultMaxBytes, kDefaultMaxFiles);
  if (!sink) {
    // Not the end of file logging for the run: a sink of its own tries again.
    std::shared_ptr<Logger> logger = InitDefault(std::make_unique<FileSink>(
        DefaultLogDir(), std::string(kDefaultFileName), kDefaultMaxBytes, kDefaultMaxFiles));
    plog::Printf("event log file off: %v; retrying", sink.error().Text());
    logger->Log(kLevelWarn, "DIAG", "file_open_failed", sink.error().Text() + "; retrying");
    return logger;
  }
  const std::string path = (*sink)->Path().string();
  std::shared_ptr<Logger> logger = InitDefault(std::move(*sink));
  logger->Log(kLevelInfo, "DIAG", "file_ready", Sprintf("path=%s", path));
  return logger;
}

void Info(std::string_view component, std::string_view event, std::string_view message) {
  // Default() is fetched on each call, so calls made after a swap reach the new logger.
  Default()->Log(kLevelInfo, component, event, message);
}

void Warn(std::string_view component, std::string_view event, std::string_view message) {
  Default()->Log(kLevelWarn, component, event, message);
}

void Error(std::string_view component, std::string_view event, std::string_view message) {
  Default()->Log(kLevelError, component, event, message);
}

void InfoFields(std::string_view component, std::string_view event, const FieldMap& fields) {
  Default()->InfoFields(component, event, fields);
}

}  // namespace brisdal::diag
