#include "engine/applier/crash_checkpoint.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/strings.h"

namespace brisdal::engine {
namespace {

void writeLine(int fd, const std::string& line) {
  std::string_view rest = line;
  while (!rest.empty()) {
    const ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n <= 0) return;  // nowhere left to report to; the exit follows anyway
    rest.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

void CrashAfter(std::string_view step) {
  const char* value = std::getenv(kCrashAfterEnv);
  if (value == nullptr) return;
  const std::string_view wanted = TrimSpace(value);
  if (wanted.empty() || !EqualFold(wanted, step)) return;
  std::fflush(nullptr);
  const std::string marker = "BRISDAL_CRASH_CHECKPOINT=" + std::string(step) + "\n";
  writeLine(STDERR_FILENO, marker);
  writeLine(STDOUT_FILENO, marker);
  writeLine(STDERR_FILENO, "brisdal: fault-inject crash after " + std::string(step) + "\n");
  ::_exit(kCrashExitStatus);
}

}  // namespace brisdal::engine
