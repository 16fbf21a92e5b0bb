#include "service/installer_log.h"

#include <fcntl.h>
#include <unistd.h>

#include "base/data_dir.h"
#include "base/strings.h"
#include "base/time.h"
#include "base/time_local.h"
#include "diag/log.h"

namespace brisdal::service {

InstallerLog::InstallerLog(const std::string& log_dir) {
  if (EnsurePrivateDir(log_dir)) return;
  const std::string path = log_dir + "/" + kInstallerLogName;
  file_ = OwnedFd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
}

void InstallerLog::Line(std::string_view message) {
  diag::Info("INSTALLER", "scm", message);
  if (file_.Get() < 0) return;
  // One message, one line: the multi-line answers of systemctl are folded.
  std::string line = LocalTimestamp(Time::Now()) + " ";
  for (char c : TrimSpace(message)) line += c == '\n' ? std::string(" | ") : std::string(1, c);
  line += '\n';
  // One append per line; a short write of a log line is not worth failing the install.
  [[maybe_unused]] ssize_t n = ::write(file_.Get(), line.data(), line.size());
}

}  // namespace brisdal::service
