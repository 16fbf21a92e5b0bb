// Logger: the event log. Every event goes, redacted, to the ring of recent events, to
// the log file when there is one, and to the live hook when one is installed.
//
// Most code logs through the process-wide logger (diag/log.h); a Logger of its own is
// for tests and tools.
//
// A file write that fails loses that line only: the event still reaches the ring and
// the hook, and the sink tries again (file_sink.h). The sink turning off is said once,
// as WARN "DIAG" "file_off" (in the ring, to the hook, and on standard error), and
// turning back on as INFO "DIAG" "file_ready" "path=<file>"; a logger made with a sink
// whose file is not open counts as off from the start.
//
// The hook runs on the logging thread, after the ring and the file, with no lock of the
// logger held. It must not block (the service's hook only offers the event to client
// queues) and must not log through the same logger.
//
// Ownership: owns its ring and its file sink. Thread-safety: every member may be called
// from any thread.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string_view>

#include "base/shared_mutex.h"
#include "diag/event.h"
#include "diag/fields.h"
#include "diag/file_sink.h"
#include "diag/ring.h"

namespace brisdal::diag {

class Logger {
 public:
  using Hook = std::function<void(const Event&)>;

  // A logger with an empty ring, the given file sink (or none) and no hook.
  explicit Logger(std::unique_ptr<FileSink> file);
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  // Logs an event stamped with the current time. Component, event name and message are
  // passed through Sanitize; the level is not.
  void Log(std::string_view level, std::string_view component, std::string_view event,
           std::string_view message);

  // Log at INFO with Fields(fields) as the message.
  void InfoFields(std::string_view component, std::string_view event, const FieldMap& fields);

  // Installs the live hook, replacing any previous one; an empty function removes it.
  void SetHook(Hook hook);

  // The ring of recent events (for snapshots).
  Ring& EventRing() { return ring_; }

 private:
  void writeFile(const Event& e);
  void hand(const Event& e);

  Ring ring_;
  const std::unique_ptr<FileSink> file_;
  std::atomic<bool> file_off_;  // the last write to file_ failed
  mutable SharedMutex hook_mu_;
  std::shared_ptr<const Hook> hook_;  // guarded by hook_mu_; null when none
};

}  // namespace brisdal::diag
