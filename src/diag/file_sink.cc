#include "diag/file_sink.h"

#include <system_error>
#include <utility>

#include "base/errorf.h"
#include "diag/log_dir.h"

namespace brisdal::diag {

FileSink::FileSink(std::filesystem::path dir, std::string base_name, int64_t max_bytes, int max_files,
                   std::chrono::milliseconds reopen_interval)
    : dir_(std::move(dir)),
      base_name_(std::move(base_name)),
      max_bytes_(max_bytes),
      max_files_(max_files),
      reopen_interval_(reopen_interval) {}

bool FileSink::IsOpen() {
  std::lock_guard lock(mu_);
  return cur_.has_value();
}

brisdal::Error FileSink::WriteLine(std::string_view text) {
  std::string line;
  line.reserve(text.size() + 1);
  line.append(text).push_back('\n');

  std::lock_guard lock(mu_);
  if (cur_ && !cur_->StillAtPath()) cur_.reset();
  if (!cur_) {
    const auto now = std::chrono::steady_clock::now();
    if (open_error_ && now < next_open_) return open_error_;
    open_error_ = openCurrentLocked();
    if (open_error_) {
      next_open_ = now + reopen_interval_;
      return open_error_;
    }
  }
  if (size_ + static_cast<int64_t>(line.size()) > max_bytes_) {
    if (brisdal::Error err = rotateLocked()) return err;
  }
  if (brisdal::Error err = cur_->Write(line)) {
    cur_.reset();  // the next line reopens
    return err;
  }
  size_ += static_cast<int64_t>(line.size());
  return {};
}

brisdal::Error FileSink::openCurrentLocked() {
  cur_.reset();
  if (brisdal::Error err = CreateLogDir(dir_)) return err;
  Result<LogFile> file = LogFile::OpenAppend(Path());
  if (!file) return file.error();
  size_ = file->SizeAtOpen();
  cur_.emplace(std::move(*file));
  return {};
}

brisdal::Error FileSink::rotateLocked() {
  cur_.reset();
  std::error_code ignored;
  // Runs from the highest number down so that no file is overwritten before it has moved: with
  // max_files_ 3, .2 is removed, .1 becomes .2, then the current file becomes .1.
  for (int i = max_files_ - 1; i >= 1; i--) {
    std::filesystem::remove(numberedPath(i), ignored);
    std::filesystem::rename(i == 1 ? Path() : numberedPath(i - 1), numberedPath(i), ignored);
  }
  // If the current file could not be renamed, this reopens it and takes up its real size.
  return openCurrentLocked();
}

std::filesystem::path FileSink::numberedPath(int n) const {
  return Sprintf("%s.%d", Path().string(), n);
}

Result<std::unique_ptr<FileSink>> NewFileSink(std::filesystem::path dir, std::string base_name,
                                              int64_t max_bytes, int max_files) {
  if (dir.empty()) dir = DefaultLogDir();
  if (base_name.empty()) base_name = kDefaultFileName;
  if (max_bytes < 1) max_bytes = kDefaultMaxBytes;
  if (max_files < 2) max_files = kDefaultMaxFiles;
  auto sink = std::make_unique<FileSink>(std::move(dir), std::move(base_name), max_bytes, max_files);
  // Declared after sink, so on failure the mutex is unlocked before the sink holding it is
  // destroyed.
  std::lock_guard lock(sink->mu_);
  if (brisdal::Error err = sink->openCurrentLocked()) return Fail(err);
  return sink;
}

}  // namespace brisdal::diag
