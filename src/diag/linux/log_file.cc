#include "diag/log_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/data_dir.h"
#include "base/path_error.h"

namespace brisdal::diag {
Result<LogFile> LogFile::OpenAppend(const std::filesystem::path& path) {
  // A link planted at the log's name must not make us append to the file it names.
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return Fail(MakePathError("open", path.string(), errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0) st = {};  // size 0, and StillAtPath fails: the next line reopens
  return LogFile(OwnedFd(fd), path, static_cast<int64_t>(st.st_size), {st.st_dev, st.st_ino});
}

brisdal::Error LogFile::Write(std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd_.Get(), data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return MakePathError("write", path_.string(), errno);
    if (n == 0) return MakePathError("write", path_.string(), EIO);  // no progress: do not spin
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

bool LogFile::StillAtPath() const {
  struct stat named {};
  if (::stat(path_.c_str(), &named) != 0) return false;
  // While fd_ is open its inode cannot be reused, so a file re-created at the path compares
  // unequal even if the old one was deleted.
  return named.st_dev == identity_.device && named.st_ino == identity_.inode;
}

brisdal::Error CreateLogDir(const std::filesystem::path& dir) {
  return EnsurePrivateDir(dir.string());
}

}  // namespace brisdal::diag
