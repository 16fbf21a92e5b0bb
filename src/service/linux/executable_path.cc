#include "service/executable_path.h"

#include <filesystem>

#include "base/errorf.h"

namespace brisdal::service {

Result<std::string> ExecutablePath() {
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return Fail(Errorf("executable path: %s", ec.message()));
  return exe.string();
}

}  // namespace brisdal::service
