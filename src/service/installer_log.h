// InstallerLog: the installer's account of every step, in "brisdal-installer.log" in
// the log directory (made private if missing), appended to, one line per message:
// the local time as the event log stamps it, a blank, the message (its line feeds
// folded into " | "). Each message is also
// an INFO event "INSTALLER" "scm". When the file cannot be opened the lines go to the
// event log only.
//
// Thread-safety: none; one installer writes it. Ownership: owns the file; closed when
// destroyed.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/errorf.h"
#include "diag/log_file.h"

namespace brisdal::service {

inline constexpr char kInstallerLogName[] = "brisdal-installer.log";

class InstallerLog {
 public:
  explicit InstallerLog(const std::string& log_dir);

  void Line(std::string_view message);
  template <class... Args>
  void Linef(std::string_view format, const Args&... args) {
    Line(Sprintf(format, args...));
  }

 private:
  std::optional<diag::LogFile> file_;
};

}  // namespace brisdal::service
