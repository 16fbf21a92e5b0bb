// The log file on Windows: opened with CreateFileW for appending and shared for deletion,
// so that the sink can rotate (rename) it while it is open, as on Linux; the file's
// identity is its volume serial number and file index.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>

#include "base/data_dir.h"
#include "base/errno_text.h"
#include "base/errorf.h"
#include "base/windows/win_error.h"
#include "diag/log_file.h"

namespace brisdal::diag {
namespace {

struct FileIdentity {
  uint64_t volume = 0;
  uint64_t index = 0;
  int64_t size = 0;
};

bool identify(HANDLE file, FileIdentity* out) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(file, &info)) return false;
  out->volume = info.dwVolumeSerialNumber;
  out->index = (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
  out->size = (int64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
  return true;
}

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

}  // namespace

Result<LogFile> LogFile::OpenAppend(const std::filesystem::path& path) {
  // A link planted at the log's name must not make us append to the file it names.
  HANDLE file = ::CreateFileW(path.c_str(), FILE_APPEND_DATA | SYNCHRONIZE, kShareAll, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return Fail(Errorf("open %s: %w", path.string(), LastWinError()));
  FileIdentity identity;
  const bool known = identify(file, &identity);
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    ::CloseHandle(file);
    return Fail(Errorf("open %s: refusing reparse point", path.string()));
  }
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(file), _O_APPEND | _O_BINARY);
  if (fd < 0) {
    ::CloseHandle(file);
    return Fail(Errorf("open %s: %s", path.string(), "no descriptor left"));
  }
  if (!known) identity = {};  // size 0, and StillAtPath fails: the next line reopens
  return LogFile(OwnedFd(fd), path, identity.size, {identity.volume, identity.index});
}

brisdal::Error LogFile::Write(std::string_view data) {
  while (!data.empty()) {
    const unsigned chunk = data.size() > (1u << 30) ? (1u << 30) : unsigned(data.size());
    const int n = ::_write(fd_.Get(), data.data(), chunk);
    if (n < 0) return Errorf("write %s: %s", path_.string(), ErrnoText(errno));
    if (n == 0) return Errorf("write %s: no progress", path_.string());  // do not spin
    data.remove_prefix(size_t(n));
  }
  return {};
}

bool LogFile::StillAtPath() const {
  HANDLE named = ::CreateFileW(path_.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                               FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (named == INVALID_HANDLE_VALUE) return false;
  FileIdentity identity;
  const bool known = identify(named, &identity);
  ::CloseHandle(named);
  return known && identity.volume == identity_.device && identity.index == identity_.inode;
}

brisdal::Error CreateLogDir(const std::filesystem::path& dir) { return EnsurePrivateDir(dir.string()); }

}  // namespace brisdal::diag
