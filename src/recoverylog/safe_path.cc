#include "recoverylog/safe_path.h"

#include <sys/stat.h>

#include <cerrno>

#include "base/errorf.h"
#include "recoverylog/path_error.h"

namespace brisdal::recoverylog {
namespace {

// mkdir -p with mode 0700 for every directory it creates.
Error mkdirAll(const std::string& dir) {
  for (size_t end = dir.find('/', 1);; end = dir.find('/', end + 1)) {
    const std::string part = dir.substr(0, end);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
      return MakePathError("mkdir", part, errno);
    }
    if (end == std::string::npos) break;
  }
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return MakePathError("stat", dir, errno);
  if (!S_ISDIR(st.st_mode)) return MakePathError("mkdir", dir, ENOTDIR);
  return Error();
}

}  // namespace

Error RejectReparse(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return Error();
    return MakePathError("lstat", path, errno);
  }
  if (S_ISLNK(st.st_mode)) return Errorf("recoverylog: refusing reparse point at %s", path);
  return Error();
}

Error AssertSafeJournalPaths(const std::string& dir, const std::string& path) {
  for (const std::string& p : {dir, path, path + ".tmp"}) {
    if (Error err = RejectReparse(p)) return err;
  }
  return Error();
}

Error EnsureJournalDir(const std::string& dir) {
  if (Error err = mkdirAll(dir)) return err;
  return RejectReparse(dir);
}

}  // namespace brisdal::recoverylog
