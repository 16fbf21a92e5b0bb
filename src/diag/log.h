// The process-wide event log and the calls every module logs through:
//
//   diag::Info("SESSION", "Connect requested", "");
//   diag::InfoFields("IPC", "request", {{"id", id}, {"type", type}});
//   diag::Warn("NETWORK", "dns_restore_failed", err.Text());
//
// Components are capitalised tags ("SERVICE", "IPC", "SESSION", "TRANSPORT", "NETWORK",
// ...), event names short snake_case words. Everything is redacted (diag/sanitize.h)
// before it is stored, written or handed to the hook.
//
// Until the service calls MustInitFile, Default() is a memory-only logger created on
// first use; InitDefault replaces it, dropping its events and its hook. A caller that
// keeps the shared_ptr keeps using the logger it got, so fetch Default() per use.
//
// Thread-safety: every function may be called from any thread. The process-wide logger
// is never destroyed, so logging stays safe during process exit.
#pragma once

#include <memory>
#include <string_view>

#include "diag/fields.h"
#include "diag/file_sink.h"
#include "diag/logger.h"

namespace brisdal::diag {

// The process-wide logger, created (ring only) when there is none yet.
std::shared_ptr<Logger> Default();

// Installs a new process-wide logger with an empty ring and the given sink (or none).
std::shared_ptr<Logger> InitDefault(std::unique_ptr<FileSink> file);

// Installs a process-wide logger writing DefaultLogDir()/brisdal-service.log (3 MiB,
// 5 files) and logs INFO "DIAG" "file_ready" "path=<file>". When the file cannot be
// opened it says so on standard error and logs WARN "DIAG" "file_open_failed" with the
// error's text and "; retrying" instead; the file is tried again as lines are logged
// (every 5 s at most), and "file_ready" follows once it opens. Never fails.
std::shared_ptr<Logger> MustInitFile();

void Info(std::string_view component, std::string_view event, std::string_view message);
void Warn(std::string_view component, std::string_view event, std::string_view message);
void Error(std::string_view component, std::string_view event, std::string_view message);
void InfoFields(std::string_view component, std::string_view event, const FieldMap& fields);

}  // namespace brisdal::diag
