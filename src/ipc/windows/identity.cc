// The authorized-user rules' system side on Windows: the process token for who we are,
// protected DACLs for the data directory, and files opened on the reparse point itself
// (FILE_FLAG_OPEN_REPARSE_POINT) and checked through that handle, so that a link swapped
// in after a check is still never followed.

#include "ipc/identity.h"

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <filesystem>
#include <vector>

#include "base/errorf.h"
#include "base/windows/owned_handle.h"
#include "base/windows/wide.h"
#include "base/windows/win_error.h"
#include "ipc/authorized_user.h"
#include "ipc/sid.h"
#include "ipc/windows/client_user.h"
#include "ipc/windows/local_memory.h"

namespace brisdal::ipc {
namespace {

// A SID or a token is a few dozen bytes; anything much larger is not one.
constexpr DWORD kMaxSmallFile = 4096;

Error refusedReparse(const std::string& path) { return Errorf("ipc: refusing reparse point / symlink at %s", path); }

bool notFound(DWORD code) { return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND; }

Result<OwnedHandle> tokenOf(HANDLE process) {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(process, TOKEN_QUERY, &token)) {
    return Fail(Errorf("OpenProcessToken: %w", LastWinError()));
  }
  return OwnedHandle(token);
}

Result<OwnedHandle> processToken() { return tokenOf(::GetCurrentProcess()); }

Result<std::string> sidText(PSID sid) {
  wchar_t* text = nullptr;
  if (!::ConvertSidToStringSidW(sid, &text)) return Fail(Errorf("ConvertSidToStringSid: %w", LastWinError()));
  const LocalMemory<wchar_t> owned(text);
  return Narrow(text);
}

// What was opened is a plain file: not a reparse point, a directory, a pipe or a device.
Error checkPlainFile(HANDLE file, const std::string& path) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(file, &info)) return Errorf("stat %s: %w", path, LastWinError());
  if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return refusedReparse(path);
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || ::GetFileType(file) != FILE_TYPE_DISK) {
    return Errorf("ipc: %s is not a regular file", path);
  }
  return Error();
}

bool isDirectory(const std::filesystem::path& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

Result<std::string> userSIDOf(const Result<OwnedHandle>& token) {
  if (!token) return Fail(token.error());
  DWORD size = 0;
  ::GetTokenInformation(token->Get(), TokenUser, nullptr, 0, &size);
  std::vector<BYTE> buf(size);
  if (size == 0 || !::GetTokenInformation(token->Get(), TokenUser, buf.data(), size, &size)) {
    return Fail(Errorf("GetTokenInformation: %w", LastWinError()));
  }
  return sidText(reinterpret_cast<const TOKEN_USER*>(buf.data())->User.Sid);
}

}  // namespace

Error RejectReparsePoint(const std::string& path) {
  // GetFileAttributesW reports a reparse point's own attributes, not its target's.
  const DWORD attributes = ::GetFileAttributesW(Widen(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD code = ::GetLastError();
    if (notFound(code)) return Errorf("GetFileAttributes %s: %w", path, kErrNotExist);
    return Errorf("GetFileAttributes %s: %w", path, MakeWinError(code));
  }
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return refusedReparse(path);
  return Error();
}

Result<std::string> processUserSID() { return userSIDOf(processToken()); }

std::string PipeClientUser(HANDLE pipe) {
  ULONG pid = 0;
  if (!::GetNamedPipeClientProcessId(pipe, &pid)) return std::string();
  const OwnedHandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!process.Valid()) return std::string();
  Result<std::string> sid = userSIDOf(tokenOf(process.Get()));
  return sid ? *sid : std::string();
}

bool processElevated() {
  Result<OwnedHandle> token = processToken();
  TOKEN_ELEVATION elevation{};
  DWORD size = 0;
  return token && ::GetTokenInformation(token->Get(), TokenElevation, &elevation, sizeof elevation, &size) &&
         elevation.TokenIsElevated != 0;
}

Error protectPathACL(const std::string& path) {
  const std::wstring sddl =
      Widen(Sprintf("D:P(A;OICI;FA;;;%s)(A;OICI;FA;;;%s)", kSIDLocalSystem, kSIDAdministrators));
  PSECURITY_DESCRIPTOR converted = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &converted,
                                                              nullptr)) {
    return Errorf("ipc: SDDL: %w", LastWinError());
  }
  const LocalMemory<void> descriptor(converted);
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL dacl = nullptr;
  if (!::GetSecurityDescriptorDacl(descriptor.get(), &present, &dacl, &defaulted)) {
    return Errorf("ipc: SDDL: %w", LastWinError());
  }
  // SetNamedSecurityInfoW would follow a link to its target.
  if (Error err = RejectReparsePoint(path)) return Errorf("ipc: SetNamedSecurityInfo %s: %w", path, err);
  std::wstring wide = Widen(path);
  const DWORD code = ::SetNamedSecurityInfoW(wide.data(), SE_FILE_OBJECT,
                                             DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                             nullptr, nullptr, dacl, nullptr);
  if (code != ERROR_SUCCESS) return Errorf("ipc: SetNamedSecurityInfo %s: %w", path, MakeWinError(code));
  return Error();
}

Result<std::string> readSmallFile(const std::string& path) {
  OwnedHandle file(::CreateFileW(Widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file.Valid()) {
    const DWORD code = ::GetLastError();
    if (notFound(code)) return Fail(Errorf("open %s: %w", path, kErrNotExist));
    return Fail(Errorf("open %s: %w", path, MakeWinError(code)));
  }
  if (Error err = checkPlainFile(file.Get(), path)) return Fail(err);
  std::string data;
  char buf[512];
  for (;;) {
    DWORD n = 0;
    if (!::ReadFile(file.Get(), buf, sizeof buf, &n, nullptr)) return Fail(Errorf("read %s: %w", path, LastWinError()));
    if (n == 0) return data;
    data.append(buf, n);
    if (data.size() > kMaxSmallFile) return Fail(Errorf("ipc: %s is larger than %d bytes", path, kMaxSmallFile));
  }
}

Error writeLineFile(const std::string& path, const std::string& data, bool no_follow) {
  // With no_follow the file is opened as it is, link or not, checked, then emptied.
  OwnedHandle file(::CreateFileW(Widen(path).c_str(), GENERIC_WRITE, 0, nullptr,
                                 no_follow ? OPEN_ALWAYS : CREATE_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL | (no_follow ? FILE_FLAG_OPEN_REPARSE_POINT : 0), nullptr));
  if (!file.Valid()) return Errorf("open %s: %w", path, LastWinError());
  if (no_follow) {
    if (Error err = checkPlainFile(file.Get(), path)) return err;
    if (!::SetEndOfFile(file.Get())) return Errorf("truncate %s: %w", path, LastWinError());
  }
  const std::string line = data + "\n";
  DWORD written = 0;
  if (!::WriteFile(file.Get(), line.data(), static_cast<DWORD>(line.size()), &written, nullptr) ||
      written != line.size()) {
    return Errorf("write %s: %w", path, LastWinError());
  }
  if (!::FlushFileBuffers(file.Get())) return Errorf("sync %s: %w", path, LastWinError());
  return Error();
}

Error syncDir(const std::string& dir) {
  // A directory opens only with backup semantics; flushing it needs write access.
  OwnedHandle handle(::CreateFileW(Widen(dir).c_str(), GENERIC_WRITE,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!handle.Valid() || !::FlushFileBuffers(handle.Get())) return Errorf("sync %s: %w", dir, LastWinError());
  return Error();
}

Error makeDirs(const std::string& dir) {
  std::filesystem::path partial;
  for (const std::filesystem::path& part : std::filesystem::path(Widen(dir))) {
    partial /= part;
    // "C:", "C:\", "\\server\": nothing to create.
    if (!partial.has_relative_path() || ::CreateDirectoryW(partial.c_str(), nullptr)) continue;
    const DWORD code = ::GetLastError();
    if (!isDirectory(partial)) return Errorf("mkdir %s: %w", Narrow(partial.native()), MakeWinError(code));
  }
  return Error();
}

}  // namespace brisdal::ipc
