#include "engine/testing/file_faults.h"

#include <dlfcn.h>

#include <cerrno>
#include <mutex>

namespace {

std::mutex g_mu;
std::string g_rename_path;  // empty: disarmed
int g_rename_countdown = 0;
std::string g_unlink_path;
int g_unlink_errno = 0;

template <class Fn>
Fn real(const char* name) {
  return reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int rename(const char* from, const char* to) {
  using Fn = int (*)(const char*, const char*);
  static const Fn next = real<Fn>("rename");
  {
    std::lock_guard lock(g_mu);
    if (!g_rename_path.empty() && g_rename_path == to && --g_rename_countdown == 0) {
      g_rename_path.clear();
      errno = EIO;
      return -1;
    }
  }
  return next(from, to);
}

extern "C" int unlink(const char* path) {
  using Fn = int (*)(const char*);
  static const Fn next = real<Fn>("unlink");
  {
    std::lock_guard lock(g_mu);
    if (!g_unlink_path.empty() && g_unlink_path == path) {
      g_unlink_path.clear();
      if (g_unlink_errno == 0) return 0;
      errno = g_unlink_errno;
      return -1;
    }
  }
  return next(path);
}

namespace brisdal::engine::testutil {

void FailNthRenameOnto(const std::string& path, int n) {
  std::lock_guard lock(g_mu);
  g_rename_path = path;
  g_rename_countdown = n;
}

void FailNextUnlink(const std::string& path, int err) {
  std::lock_guard lock(g_mu);
  g_unlink_path = path;
  g_unlink_errno = err;
}

void ClearFileFaults() {
  std::lock_guard lock(g_mu);
  g_rename_path.clear();
  g_unlink_path.clear();
}

}  // namespace brisdal::engine::testutil
