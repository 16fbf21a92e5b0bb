#include "recoverylog/durable_file.h"

namespace brisdal::recoverylog {

std::string DirectoryOf(const std::string& path) {
  // Either separator, as the journal's path may be written on Windows.
  const size_t slash = path.find_last_of("/\\");
  if (slash == std::string::npos) return ".";
  if (slash == 0) return path.substr(0, 1);
  return path.substr(0, slash);
}

}  // namespace brisdal::recoverylog
