// The Windows walk: each component's attributes are read without following it, so a
// junction or symbolic link on the way is refused; a component made here gets the data
// directory's protected DACL from the start, never the inherited one that would let
// users create files in it.
#include <windows.h>
#include <sddl.h>

#include <cerrno>
#include <filesystem>
#include <system_error>
#include <vector>

#include "base/data_dir.h"
#include "base/errorf.h"
#include "base/path_error.h"
#include "base/windows/wide.h"
#include "base/windows/win_error.h"

namespace brisdal {
namespace {

namespace fs = std::filesystem;

// LocalSystem and the Administrators, full access, inherited by files and directories.
constexpr wchar_t kPrivateDirSDDL[] = L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";

bool existsUnfollowed(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

// Where the walk starts: the data root for a directory below it, else the directory's
// nearest existing ancestor; the components below it, in order.
fs::path walkStart(const fs::path& dir, std::vector<fs::path>* below) {
  const fs::path root = fs::path(DataRoot()).lexically_normal();
  const fs::path target = dir.lexically_normal();
  const fs::path relative = target.lexically_relative(root);
  fs::path start;
  if (!relative.empty() && *relative.begin() != ".." && relative != ".") {
    start = root;
  } else {
    start = target.parent_path();
    while (start.has_relative_path() && !existsUnfollowed(start)) start = start.parent_path();
  }
  for (const fs::path& name : target.lexically_relative(start)) {
    if (!name.empty() && name != ".") below->push_back(name);
  }
  return start;
}

Error makePrivate(const fs::path& path, const std::string& shown) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(kPrivateDirSDDL, SDDL_REVISION_1,
                                                              &descriptor, nullptr)) {
    return Errorf("mkdir %s: %w", shown, LastWinError());
  }
  SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
  const BOOL made = ::CreateDirectoryW(path.c_str(), &attributes);
  const DWORD code = made ? ERROR_SUCCESS : ::GetLastError();
  ::LocalFree(descriptor);
  if (!made && code != ERROR_ALREADY_EXISTS) return Errorf("mkdir %s: %w", shown, MakeWinError(code));
  return Error();
}

Error checkComponent(const fs::path& path, const std::string& shown) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return Errorf("stat %s: %w", shown, LastWinError());
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    return WrapError(Sprintf("refusing symbolic link at %s", shown), {kSymlinkRefused});
  }
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return MakePathError("mkdir", shown, ENOTDIR);
  return Error();
}

}  // namespace

Error EnsurePrivateDir(const std::string& dir) {
  std::vector<fs::path> below;
  fs::path path = walkStart(fs::path(Widen(dir)), &below);
  for (const fs::path& name : below) {
    path /= name;
    const std::string shown = Narrow(path.native());
    if (name == "..") return Errorf("refusing %s: a data path is plain", shown);
    if (Error err = makePrivate(path, shown)) return err;
    if (Error err = checkComponent(path, shown)) return err;
  }
  return Error();
}

}  // namespace brisdal
