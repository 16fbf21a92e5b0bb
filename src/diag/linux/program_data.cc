/*
 * Takes the first of two environment variables that is set and not empty, or else a fixed
 * directory.
 */
#include <cstdlib>

#include "diag/log_dir.h"

namespace brisdal::diag {

std::filesystem::path ProgramDataDir() {
  for (const char* name : {"PROGRAMDATA", "ProgramData"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return value;
  }
  return "/var/lib";
}

}  // namespace brisdal::diag
