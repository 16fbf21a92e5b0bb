#include <sys/stat.h>

#include <cerrno>

#include "base/errorf.h"
#include "base/path_error.h"
#include "recoverylog/safe_path.h"

namespace brisdal::recoverylog {

Error RejectReparse(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return Error();
    return MakePathError("lstat", path, errno);
  }
  if (S_ISLNK(st.st_mode)) return Errorf("recoverylog: refusing reparse point at %s", path);
  return Error();
}

}  // namespace brisdal::recoverylog
