// FileSink: the event log's file, rotated by size.
//
// Lines are appended to <dir>/<base name>. A line that would take the file past its size
// limit first rotates the files: <name>.<n> becomes <name>.<n+1> (the highest kept
// number, maxFiles-1, being dropped), the current file becomes <name>.1, and a fresh
// current file is opened. A line longer than the limit is thus written alone into a
// fresh file.
//
// The sink survives its file or directory vanishing or turning unwritable underneath it:
// before each line it checks that the path still names the open file, and after a failed
// write it closes the file, so the next line re-creates the directory and reopens.
// A file that cannot be opened (a symbolic link planted at its name, a directory that
// cannot be made) is tried again at most once per reopen interval, the lines between
// failing with the last error at no cost. A line that cannot be written is lost and its
// error returned; failed renames and deletes while rotating are ignored.
//
// Ownership: owns its open file. Thread-safety: every member may be called from any
// thread; one lock serialises writes and rotations, so lines never interleave.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "diag/log_file.h"

namespace brisdal::diag {

inline constexpr std::string_view kDefaultFileName = "brisdal-service.log";
inline constexpr int64_t kDefaultMaxBytes = 3 * 1024 * 1024;
inline constexpr int kDefaultMaxFiles = 5;  // the current file and 4 older ones
inline constexpr std::chrono::milliseconds kDefaultReopenInterval{5000};

class FileSink {
 public:
  // A sink whose file is opened by the first line: use NewFileSink for one opened now.
  FileSink(std::filesystem::path dir, std::string base_name, int64_t max_bytes, int max_files,
           std::chrono::milliseconds reopen_interval = kDefaultReopenInterval);
  FileSink(const FileSink&) = delete;
  FileSink& operator=(const FileSink&) = delete;

  // Appends text and a line feed.
  brisdal::Error WriteLine(std::string_view text);

  // The current file's path, <dir>/<base name>.
  std::filesystem::path Path() const { return dir_ / base_name_; }

  // Whether a file is open; false after a failure until a line is written again.
  bool IsOpen();

 private:
  friend Result<std::unique_ptr<FileSink>> NewFileSink(std::filesystem::path, std::string,
                                                       int64_t, int);
  brisdal::Error openCurrentLocked();
  brisdal::Error rotateLocked();
  std::filesystem::path numberedPath(int n) const;

  std::mutex mu_;
  const std::filesystem::path dir_;
  const std::string base_name_;
  const int64_t max_bytes_;
  const int max_files_;
  const std::chrono::milliseconds reopen_interval_;
  std::optional<LogFile> cur_;  // guarded by mu_
  // Guarded by mu_: after a failed open, no other try before next_open_.
  std::chrono::steady_clock::time_point next_open_{};
  brisdal::Error open_error_;
  int64_t size_ = 0;            // guarded by mu_; bytes in the current file as far as known
};

// A sink with its current file open (directories created as needed). Defaults: an empty
// dir is DefaultLogDir(), an empty base name kDefaultFileName, a size limit below 1
// kDefaultMaxBytes, a file count below 2 kDefaultMaxFiles. Errors: creating the
// directory ("mkdir <dir>: ...") or opening the file ("open <path>: ...").
Result<std::unique_ptr<FileSink>> NewFileSink(std::filesystem::path dir, std::string base_name,
                                              int64_t max_bytes, int max_files);

}  // namespace brisdal::diag
