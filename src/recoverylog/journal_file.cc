#include "recoverylog/journal_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>

#include "base/json.h"
#include "recoverylog/path_error.h"
#include "recoverylog/safe_path.h"

namespace brisdal::recoverylog {
namespace {

// The text of path up to its last separator; "/" for a file in the root, "." for a
// bare name.
std::string journalDir(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Closes fd on every way out.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closes now and reports the error close gives.
  int Close() { return ::close(std::exchange(fd_, -1)); }

 private:
  int fd_;
};

Error writeAll(int fd, std::string_view data, const std::string& path) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return MakePathError("write", path, errno);
    data.remove_prefix(static_cast<size_t>(n));
  }
  return Error();
}

// Writes data to path, creating or truncating it, and flushes it to stable storage.
Error writeDurably(const std::string& path, std::string_view data) {
  FileDescriptor fd(
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (fd.get() < 0) return MakePathError("open", path, errno);
  if (Error err = writeAll(fd.get(), data, path)) return err;
  if (::fsync(fd.get()) != 0) return MakePathError("sync", path, errno);
  if (fd.Close() != 0) return MakePathError("close", path, errno);
  return Error();
}

// Makes a rename inside dir durable.
Error syncDir(const std::string& dir) {
  FileDescriptor fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) return MakePathError("open", dir, errno);
  if (::fsync(fd.get()) != 0) return MakePathError("sync", dir, errno);
  return Error();
}

Result<std::string> readAll(const std::string& path) {
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return Fail(MakePathError("open", path, errno));
  std::string text;
  char buf[8192];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail(MakePathError("read", path, errno));
    if (n == 0) return text;
    text.append(buf, static_cast<size_t>(n));
  }
}

}  // namespace

std::string DefaultPath() {
  const char* programdata = std::getenv("PROGRAMDATA");
  const std::string root =
      programdata != nullptr && *programdata != '\0' ? programdata : DefaultDataRoot();
  return root + "/Brisdal/Client/" + kJournalFileName;
}

Error Write(const std::string& path, const Journal& journal) {
  const std::string dir = journalDir(path);
  const std::string tmp = path + ".tmp";
  if (Error err = EnsureJournalDir(dir)) return err;
  if (Error err = AssertSafeJournalPaths(dir, path)) return err;
  Journal stamped = journal;
  stamped.SavedAt = Time::Now().UTC();
  Result<std::string> text = json::EncodeIndent(stamped);
  if (!text) return text.error();
  if (Error err = writeDurably(tmp, *text)) return err;
  if (Error err = RejectReparse(tmp)) {
    ::unlink(tmp.c_str());
    return err;
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) return MakePathError("rename", tmp, errno);
  return syncDir(dir);
}

Result<Journal> Read(const std::string& path) {
  Result<std::string> text = readAll(path);
  if (!text) return Fail(text.error());
  return json::Decode<Journal>(*text);
}

Error Clear(const std::string& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return MakePathError("remove", path, errno);
  return Error();
}

}  // namespace brisdal::recoverylog
