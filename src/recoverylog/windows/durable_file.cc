// Durable files on Windows, through the C runtime's descriptors (which set errno, so the
// errors are the same PathErrors as on Linux): _commit flushes a file to stable storage,
// MoveFileExW with MOVEFILE_WRITE_THROUGH replaces a file and returns only once the
// rename is on disk, which is what flushing the directory gives on Linux. Links are
// refused by reading the attributes without following them before a file is opened.
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
// <windows.h> maps ReplaceFile to its own ReplaceFileA; this file defines ours.
#undef ReplaceFile

#include <cerrno>

#include "base/errorf.h"
#include "base/path_error.h"
#include "base/windows/wide.h"
#include "base/windows/win_error.h"
#include "recoverylog/durable_file.h"

namespace brisdal::recoverylog {
namespace {

std::string tempPathOf(const std::string& path) { return path + ".brisdal-tmp"; }

bool isReparsePoint(const std::string& path) {
  const DWORD attributes = ::GetFileAttributesW(Widen(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

Error writeAll(int fd, std::string_view data, const std::string& path) {
  while (!data.empty()) {
    const unsigned chunk = data.size() > (1u << 30) ? (1u << 30) : unsigned(data.size());
    const int n = ::_write(fd, data.data(), chunk);
    if (n < 0) return MakePathError("write", path, errno);
    data.remove_prefix(size_t(n));
  }
  return Error();
}

Error commitAndClose(int fd, const std::string& path, Error err) {
  if (!err && ::_commit(fd) != 0) err = MakePathError("sync", path, errno);
  if (::_close(fd) != 0 && !err) err = MakePathError("close", path, errno);
  return err;
}

Result<std::string> readWhole(const std::string& path, bool no_follow) {
  if (no_follow && isReparsePoint(path)) return Fail(MakePathError("open", path, ELOOP));
  const int fd = ::_wopen(Widen(path).c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
  if (fd < 0) return Fail(MakePathError("open", path, errno));
  std::string text;
  char buf[4096];
  for (;;) {
    const int n = ::_read(fd, buf, sizeof buf);
    if (n <= 0) {
      const int read_errno = errno;
      ::_close(fd);
      if (n < 0) return Fail(MakePathError("read", path, read_errno));
      return text;
    }
    text.append(buf, size_t(n));
  }
}

// Removes path, a link itself and never what it points to; a missing path is success.
Error removePath(const std::string& path) {
  if (::DeleteFileW(Widen(path).c_str())) return Error();
  const DWORD code = ::GetLastError();
  if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return Error();
  return Errorf("remove %s: %w", path, MakeWinError(code));
}

}  // namespace

Error RenameFile(const std::string& from, const std::string& to) {
  if (!::MoveFileExW(Widen(from).c_str(), Widen(to).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return Errorf("rename %s: %w", from, LastWinError());
  }
  return Error();
}

Result<std::string> ReadWholeFile(const std::string& path) { return readWhole(path, false); }

Result<std::string> ReadOwnFile(const std::string& path) { return readWhole(path, true); }

Error WriteNewFile(const std::string& path, std::string_view data, mode_t) {
  if (Error err = removePath(path)) return err;
  const int fd = ::_wopen(Widen(path).c_str(),
                          _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
  if (fd < 0) return MakePathError("open", path, errno);
  return commitAndClose(fd, path, writeAll(fd, data, path));
}

// Nothing to do: every rename is written through (RenameFile), and a removal is flushed
// by the file system's own journal.
Error SyncDir(const std::string& dir) {
  if (::GetFileAttributesW(Widen(dir).c_str()) == INVALID_FILE_ATTRIBUTES) {
    return Errorf("open %s: %w", dir, LastWinError());
  }
  return Error();
}

Error ReplaceFile(const std::string& path, std::string_view data, mode_t mode) {
  const std::string tmp = tempPathOf(path);
  if (Error err = WriteNewFile(tmp, data, mode)) return err;
  return RenameFile(tmp, path);
}

Error OverwriteFile(const std::string& path, std::string_view data) {
  if (isReparsePoint(path)) return MakePathError("open", path, ELOOP);
  const int fd = ::_wopen(Widen(path).c_str(), _O_WRONLY | _O_TRUNC | _O_BINARY | _O_NOINHERIT);
  if (fd < 0) return MakePathError("open", path, errno);
  return commitAndClose(fd, path, writeAll(fd, data, path));
}

Error ReplaceWithSymlink(const std::string& path, const std::string& target) {
  const std::string tmp = tempPathOf(path);
  if (Error err = removePath(tmp)) return err;
  if (!::CreateSymbolicLinkW(Widen(tmp).c_str(), Widen(target).c_str(), 0)) {
    return Errorf("symlink %s: %w", tmp, LastWinError());
  }
  return RenameFile(tmp, path);
}

Error RemoveFile(const std::string& path) { return removePath(path); }

}  // namespace brisdal::recoverylog
