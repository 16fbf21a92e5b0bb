#include "recoverylog/safe_path.h"

#include <sys/stat.h>

#include <cerrno>

#include "base/data_dir.h"
#include "base/errorf.h"
#include "base/path_error.h"

namespace brisdal::recoverylog {
namespace {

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
  Error err = EnsurePrivateDir(dir);
  if (Is(err, kSymlinkRefused)) {
    return WrapError(Sprintf("recoverylog: refusing reparse point at %s", dir), {err});
  }
  return err;
}

}  // namespace brisdal::recoverylog
