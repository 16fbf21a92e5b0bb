// The Linux walk: every component below the start is opened with openat(O_NOFOLLOW), so
// no symbolic link on the way is ever followed.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "base/data_dir.h"
#include "base/errorf.h"
#include "base/owned_fd.h"
#include "base/path_error.h"

namespace brisdal {

namespace {

constexpr mode_t kPrivateDirMode = 0700;

std::string parentOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

bool exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// Where the walk starts: the data root for a directory below it, else the directory's
// nearest existing ancestor. The components below it come out in order.
std::string walkStart(const std::string& dir, std::vector<std::string>* below) {
  const std::string root = DataRoot();
  std::string start = parentOf(dir);
  if (dir.size() > root.size() + 1 && dir.compare(0, root.size(), root) == 0 &&
      dir[root.size()] == '/') {
    start = root;
  } else {
    while (start != "/" && start != "." && !exists(start)) start = parentOf(start);
  }
  // A relative dir below the working directory starts at ".", which it does not spell.
  size_t skip = 0;
  if (start == "/") {
    skip = 1;
  } else if (dir.compare(0, start.size() + 1, start + "/") == 0) {
    skip = start.size() + 1;
  }
  for (size_t begin = skip; begin < dir.size();) {
    size_t end = dir.find('/', begin);
    if (end == std::string::npos) end = dir.size();
    if (end > begin) below->push_back(dir.substr(begin, end - begin));
    begin = end + 1;
  }
  return start;
}

// Opens name in parent (creating it) without following a link, and makes it private.
Result<OwnedFd> openPrivate(int parent, const std::string& name, const std::string& path) {
  if (name == "." || name == "..") return Fail(Errorf("refusing %s: a data path is plain", path));
  if (::mkdirat(parent, name.c_str(), kPrivateDirMode) != 0 && errno != EEXIST) {
    return Fail(MakePathError("mkdir", path, errno));
  }
  OwnedFd fd(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.Get() < 0) {
    const int open_errno = errno;
    // A symbolic link gives ELOOP, or ENOTDIR when it points at a file, as a file does.
    struct stat st {};
    if (open_errno == ELOOP ||
        (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))) {
      return Fail(WrapError(Sprintf("refusing symbolic link at %s", path), {kSymlinkRefused}));
    }
    return Fail(MakePathError(open_errno == ENOTDIR ? "mkdir" : "open", path, open_errno));
  }
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0) return Fail(MakePathError("stat", path, errno));
  if (st.st_uid != ::geteuid()) {
    return Fail(Errorf("%s is owned by uid %d, not %d", path, st.st_uid, ::geteuid()));
  }
  if ((st.st_mode & 07777) != kPrivateDirMode && ::fchmod(fd.Get(), kPrivateDirMode) != 0) {
    return Fail(MakePathError("chmod", path, errno));
  }
  return fd;
}

}  // namespace

Error EnsurePrivateDir(const std::string& dir) {
  std::vector<std::string> below;
  std::string path = walkStart(dir, &below);
  OwnedFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.Get() < 0) return MakePathError("mkdir", dir, errno);
  for (const std::string& name : below) {
    path = path == "/" ? "/" + name : path + "/" + name;
    Result<OwnedFd> next = openPrivate(fd.Get(), name, path);
    if (!next) return next.error();
    fd = std::move(*next);
  }
  return Error();
}

}  // namespace brisdal
