/*
 * Stamps a message with the local time and writes it to standard error. Print builds the line
 * before it takes the lock, so the lock covers only the writing; Fatal goes through Print too.
 */
#include "base/process_log.h"

#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

namespace brisdal::plog {
namespace {

std::string Line(std::string_view message) {
  const time_t now = ::time(nullptr);
  struct tm local{};
  ::localtime_r(&now, &local);
  char prefix[32];
  const size_t n = ::strftime(prefix, sizeof prefix, "%Y/%m/%d %H:%M:%S ", &local);
  std::string line(prefix, n);
  line += message;
  // The prefix gives back() a character to read even when message is empty.
  if (line.back() != '\n') line += '\n';
  return line;
}

void WriteAll(std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(STDERR_FILENO, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    // Gives up on the rest of the line; a short write instead goes round again with what is left.
    if (n <= 0) return;
    data.remove_prefix(size_t(n));
  }
}

}  // namespace

void Print(std::string_view message) {
  const std::string line = Line(message);
  // A pipe splits writes larger than PIPE_BUF; the lock keeps our own lines whole anyway.
  static std::mutex mu;
  std::lock_guard<std::mutex> lock(mu);
  WriteAll(line);
}

void Fatal(std::string_view message) {
  Print(message);
  std::fflush(nullptr);
  std::_Exit(1);
}

}  // namespace brisdal::plog
