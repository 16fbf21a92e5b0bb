#include "ipc/identity.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "base/errno_text.h"
#include "base/path_error.h"
#include "base/errorf.h"
#include "base/owned_fd.h"
#include "ipc/authorized_user.h"
#include "ipc/linux/linux_sid.h"
#include "ipc/sid.h"

namespace brisdal::ipc {
namespace {

// A SID or a token is a few dozen bytes; anything much larger is not one.
constexpr size_t kMaxSmallFile = 4096;

}  // namespace

// lstat reports on a link itself, where stat would report on its target. A missing path is an
// error that wraps kErrNotExist, not a pass.
Error RejectReparsePoint(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return Errorf("lstat %s: %w", path, kErrNotExist);
    return MakePathError("lstat", path, errno);
  }
  if (S_ISLNK(st.st_mode)) return Errorf("ipc: refusing reparse point / symlink at %s", path);
  return Error();
}

// The effective uid counts, not the real one: uid 0 gives the system account's constant, uid 1000
// gives S-1-22-1-1000.
Result<std::string> processUserSID() {
  const uid_t uid = ::geteuid();
  return uid == 0 ? std::string(kSIDLocalSystem) : UserSID(uid);
}

bool processElevated() { return ::geteuid() == 0; }

Error protectPathACL(const std::string& path) {
  // O_NONBLOCK: opening a FIFO someone left here must not hang the service.
  OwnedFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st {};
  if (fd.Get() < 0 || ::fstat(fd.Get(), &st) != 0) {
    return Errorf("ipc: SetNamedSecurityInfo %s: %w", path, Errorf("open: %s", ErrnoText(errno)));
  }
  // A directory needs the execute bit to be entered, hence 0700 against 0600 for a file.
  const mode_t mode = S_ISDIR(st.st_mode) ? 0700 : 0600;
  if (::fchown(fd.Get(), 0, 0) != 0 || ::fchmod(fd.Get(), mode) != 0) {
    return Errorf("ipc: SetNamedSecurityInfo %s: %w", path, Errorf("%s", ErrnoText(errno)));
  }
  return Error();
}

Result<std::string> readSmallFile(const std::string& path) {
  OwnedFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (fd.Get() < 0) {
    if (errno == ENOENT) return Fail(Errorf("open %s: %w", path, kErrNotExist));
    return Fail(MakePathError("open", path, errno));
  }
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0) return Fail(MakePathError("stat", path, errno));
  if (!S_ISREG(st.st_mode)) return Fail(Errorf("ipc: %s is not a regular file", path));
  std::string data;
  char buf[512];
  for (;;) {
    const ssize_t n = ::read(fd.Get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail(MakePathError("read", path, errno));
    if (n == 0) return data;
    data.append(buf, static_cast<size_t>(n));
    // Checked after each read of up to 512 bytes, so data never grows past 4096 + 512; exactly
    // 4096 bytes still pass.
    if (data.size() > kMaxSmallFile) return Fail(Errorf("ipc: %s is larger than %d bytes", path, kMaxSmallFile));
  }
}

Error writeLineFile(const std::string& path, const std::string& data, bool no_follow) {
  const int flags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | (no_follow ? O_NOFOLLOW : 0);
  OwnedFd fd(::open(path.c_str(), flags, no_follow ? 0600 : 0644));
  if (fd.Get() < 0) return MakePathError("open", path, errno);
  const std::string line = data + "\n";
  size_t done = 0;
  while (done < line.size()) {
    const ssize_t n = ::write(fd.Get(), line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return MakePathError("write", path, errno);
    done += static_cast<size_t>(n);
  }
  // This covers the file's contents; the directory entry of a new or renamed file needs syncDir.
  if (::fsync(fd.Get()) != 0) return MakePathError("sync", path, errno);
  return Error();
}

Error syncDir(const std::string& dir) {
  OwnedFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.Get() < 0 || ::fsync(fd.Get()) != 0) return MakePathError("sync", dir, errno);
  return Error();
}

Error makeDirs(const std::string& dir) {
  std::string partial;
  size_t pos = 0;
  while (pos != std::string::npos) {
    // Searching from pos + 1 skips a leading slash: /run/a gives /run first, then, with no slash
    // left, the whole /run/a.
    pos = dir.find('/', pos + 1);
    partial = dir.substr(0, pos);
    if (::mkdir(partial.c_str(), 0755) != 0 && errno != EEXIST) return MakePathError("mkdir", partial, errno);
  }
  return Error();
}

}  // namespace brisdal::ipc
