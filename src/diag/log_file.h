// LogFile: the operating system's handle on one log file, opened for appending.
//
// This is the platform seam of the file sink; the Linux version is in linux/. It adds
// nothing of its own: no buffering (a line reaches the file in one write call), no
// locking (FileSink serialises its callers).
//
// Errors carry the system's text: "open <path>: permission denied",
// "write <path>: no space left on device".
// Ownership: closes its handle when destroyed. Thread-safety: one user at a time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "base/owned_fd.h"

namespace brisdal::diag {

class LogFile {
 public:
  // Opens path for appending, write-only, creating it (owner read/write only) when
  // missing; a symbolic link at path is refused, never followed. Does not create
  // directories.
  static Result<LogFile> OpenAppend(const std::filesystem::path& path);

  LogFile(LogFile&&) noexcept = default;
  LogFile& operator=(LogFile&&) noexcept = default;

  // The file's size when it was opened; 0 when the system could not tell.
  int64_t SizeAtOpen() const { return size_at_open_; }

  // Writes all of data; on error some of it may have been written.
  brisdal::Error Write(std::string_view data);

  // False once the path it was opened at no longer names this file (deleted, its
  // directory removed, or replaced by another file), so that whatever is written
  // would never be seen.
  bool StillAtPath() const;

 private:
  // The file's identity is what StillAtPath compares the path against.
  struct Identity {
    uint64_t device = 0;
    uint64_t inode = 0;
  };
  LogFile(OwnedFd fd, std::filesystem::path path, int64_t size, Identity identity)
      : fd_(std::move(fd)), path_(std::move(path)), size_at_open_(size), identity_(identity) {}

  OwnedFd fd_;
  std::filesystem::path path_;
  int64_t size_at_open_ = 0;
  Identity identity_;  // taken when opened; zero when unknown
};

// Makes dir the private directory of base/data_dir.h (created as needed, mode 0700,
// owned by this process's user, no symbolic link on the way); its errors.
brisdal::Error CreateLogDir(const std::filesystem::path& dir);

}  // namespace brisdal::diag
