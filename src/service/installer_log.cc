#include "service/installer_log.h"

#include "base/data_dir.h"
#include "base/strings.h"
#include "base/time.h"
#include "base/time_local.h"
#include "diag/log.h"

namespace brisdal::service {

InstallerLog::InstallerLog(const std::string& log_dir) {
  if (EnsurePrivateDir(log_dir)) return;
  Result<diag::LogFile> file = diag::LogFile::OpenAppend(std::filesystem::path(log_dir) / kInstallerLogName);
  if (file) file_ = std::move(*file);
}

void InstallerLog::Line(std::string_view message) {
  diag::Info("INSTALLER", "scm", message);
  if (!file_) return;
  // One message, one line: the multi-line answers of the service tool are folded.
  std::string line = LocalTimestamp(Time::Now()) + " ";
  for (char c : TrimSpace(message)) {
    if (c == '\r') continue;  // the line ends of a Windows tool's answers
    line += c == '\n' ? std::string(" | ") : std::string(1, c);
  }
  line += '\n';
  // A log line that could not be written is not worth failing the install.
  (void)file_->Write(line);
}

}  // namespace brisdal::service
