#include "recoverylog/durable_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/path_error.h"

namespace brisdal::recoverylog {
namespace {

std::string tempPathOf(const std::string& path) { return path + ".brisdal-tmp"; }

Error writeAll(int fd, std::string_view data, const std::string& path) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return MakePathError("write", path, errno);
    data.remove_prefix(static_cast<size_t>(n));
  }
  return Error();
}

Result<std::string> readWhole(const std::string& path, int flags) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | flags);
  if (fd < 0) return Fail(MakePathError("open", path, errno));
  std::string text;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int read_errno = errno;
      ::close(fd);
      if (n < 0) return Fail(MakePathError("read", path, read_errno));
      return text;
    }
    text.append(buf, static_cast<size_t>(n));
  }
}

}  // namespace

Error RenameFile(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return MakePathError("rename", from, errno);
  return SyncDir(DirectoryOf(to));
}

Result<std::string> ReadWholeFile(const std::string& path) { return readWhole(path, 0); }

Result<std::string> ReadOwnFile(const std::string& path) { return readWhole(path, O_NOFOLLOW); }

Error WriteNewFile(const std::string& path, std::string_view data, mode_t mode) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return MakePathError("remove", path, errno);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return MakePathError("open", path, errno);
  Error err = writeAll(fd, data, path);
  // The mode is set explicitly: the process umask must not narrow a file others read.
  if (!err && ::fchmod(fd, mode) != 0) err = MakePathError("chmod", path, errno);
  if (!err && ::fsync(fd) != 0) err = MakePathError("sync", path, errno);
  if (::close(fd) != 0 && !err) err = MakePathError("close", path, errno);
  return err;
}

Error SyncDir(const std::string& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return MakePathError("open", dir, errno);
  const int rc = ::fsync(fd);
  const int sync_errno = errno;
  ::close(fd);
  if (rc != 0) return MakePathError("sync", dir, sync_errno);
  return Error();
}

Error ReplaceFile(const std::string& path, std::string_view data, mode_t mode) {
  const std::string tmp = tempPathOf(path);
  if (Error err = WriteNewFile(tmp, data, mode)) return err;
  return RenameFile(tmp, path);
}

Error OverwriteFile(const std::string& path, std::string_view data) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return MakePathError("open", path, errno);
  Error err = writeAll(fd, data, path);
  if (!err && ::fsync(fd) != 0) err = MakePathError("sync", path, errno);
  if (::close(fd) != 0 && !err) err = MakePathError("close", path, errno);
  return err;
}

Error ReplaceWithSymlink(const std::string& path, const std::string& target) {
  const std::string tmp = tempPathOf(path);
  if (::unlink(tmp.c_str()) != 0 && errno != ENOENT) return MakePathError("remove", tmp, errno);
  if (::symlink(target.c_str(), tmp.c_str()) != 0) return MakePathError("symlink", tmp, errno);
  return RenameFile(tmp, path);
}

Error RemoveFile(const std::string& path) {
  if (::unlink(path.c_str()) != 0) {
    if (errno == ENOENT) return Error();
    return MakePathError("remove", path, errno);
  }
  return SyncDir(DirectoryOf(path));
}

}  // namespace brisdal::recoverylog
