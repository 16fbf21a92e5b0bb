/*
 * Rewrites the resolver file and brings the earlier one back, treating the file and its backup
 * alike as a FileState that readState loads and writeState stores. Set and PutBack build the full
 * text before they touch the disk, secure a backup where one is due, and write last. Whether a
 * file may be overwritten without saving it rests on isOurs, which looks at the header's fixed
 * start. No state is held in memory between calls, so a new process can pick up from the two paths
 * alone.
 */
#include "hostnet/linux/resolv_conf.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <sstream>

#include "base/errorf.h"
#include "base/ip_addr.h"
#include "base/strings.h"
#include "recoverylog/durable_file.h"
#include "recoverylog/journal_file.h"
#include "base/path_error.h"
#include "recoverylog/safe_path.h"

namespace brisdal::hostnet {
namespace {


// Used for the file we write, and as the default of a FileState for a missing file; readable by
// all, since programs of any user resolve names through it.
constexpr mode_t kResolvConfMode = 0644;

// The part of the first line that is the same for every alias: isOurs matches this prefix only,
// while ServersFor compares the whole line. Changing it would make files written before the change
// look like someone else's.
constexpr std::string_view kHeaderStart = "# Written by Brisdal for the tunnel adapter ";

std::string headerFor(const std::string& alias) {
  return std::string(kHeaderStart) + alias + "; the original file comes back on disconnect.";
}

// The result is never empty, as the header is written even without servers. The text depends only
// on alias and the order of servers, which lets PutBack detect a change by comparing whole
// contents.
Result<std::string> fileFor(const std::string& alias, const std::vector<std::string>& servers) {
  std::string text = headerFor(alias) + "\n";
  for (const std::string& server : servers) {
    // Only an address reaches the file: no other line can be smuggled in.
    if (!IPAddr::Parse(server)) return Fail(Errorf("hostnet: bad DNS server %q", server));
    text += "nameserver " + server + "\n";
  }
  return text;
}

// What path is now: a symbolic link's target, or a regular file's content and mode.
struct FileState {
  // When set, only link_target counts; content stays empty and mode is not used by writeState.
  bool is_link = false;
  std::string link_target;
  std::string content;
  mode_t mode = kResolvConfMode;
};

// lstat does not follow a final link, so a link is recorded as a link and not as the file behind
// it.
Result<FileState> readState(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return FileState{};  // missing: an empty file
    return Fail(MakePathError("lstat", path, errno));
  }
  FileState state;
  // Keeps the permission bits and drops the file type: 0100644 becomes 0644.
  state.mode = st.st_mode & 07777;
  if (S_ISLNK(st.st_mode)) {
    std::error_code ec;
    // Gives the link's text as stored, without resolving it. A relative target therefore stays
    // relative: its copy at the backup path may point nowhere, but reads correctly again once
    // Restore writes it back at path_.
    const std::filesystem::path target = std::filesystem::read_symlink(path, ec);
    if (ec) return Fail(MakePathError("readlink", path, ec.value()));
    state.is_link = true;
    state.link_target = target.string();
    return state;
  }
  Result<std::string> content = recoverylog::ReadWholeFile(path);
  if (!content) return Fail(content.error());
  state.content = std::move(*content);
  return state;
}

// True when path is the root of a mount of its own (a bind-mounted file): renaming over
// it fails with EBUSY, so it is rewritten in place instead.
bool isMountPoint(const std::string& path) {
  struct statx stx {};
  // A failed statx, for a missing file for instance, counts as no mount point, and writeFile then
  // takes the ordinary replacement.
  if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS, &stx) != 0) {
    return false;
  }
  // The mask tells whether the kernel reports this attribute at all; without that, a clear bit
  // would prove nothing, and the file is treated as an ordinary one.
  return (stx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0 &&
         (stx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0 && S_ISREG(stx.stx_mode);
}

// The mode applies to a replacement only; the in-place path passes content alone.
Error writeFile(const std::string& path, std::string_view content, mode_t mode) {
  if (isMountPoint(path)) return recoverylog::OverwriteFile(path, content);
  return recoverylog::ReplaceFile(path, content, mode);
}

// Serves both directions: the live file to the backup path, and the backup to the live path.
Error writeState(const std::string& path, const FileState& state) {
  if (state.is_link) return recoverylog::ReplaceWithSymlink(path, state.link_target);
  return writeFile(path, state.content, state.mode);
}

// Ours: a file we wrote, or an empty one (what an in-place rewrite of ours leaves for a
// moment, and all a crash in that moment can leave).
bool isOurs(const FileState& state) {
  return !state.is_link && (state.content.empty() || state.content.starts_with(kHeaderStart));
}

}  // namespace

std::string DefaultResolvConfBackupPath() {
  return recoverylog::DirectoryOf(recoverylog::DefaultPath()) + "/" + kResolvConfBackupName;
}

Error ResolvConf::Set(const std::string& alias, const std::vector<std::string>& servers) {
  // Built first, so that a bad server fails before a backup or a write has happened.
  Result<std::string> text = fileFor(alias, servers);
  if (!text) return text.error();
  // Must succeed before the write: from then on the original exists only in the backup.
  if (Error err = backUpOnce()) return Errorf("hostnet: back up %s: %w", path_, err);
  if (Error err = writeFile(path_, *text, kResolvConfMode)) {
    return Errorf("hostnet: write %s: %w", path_, err);
  }
  return Error();
}

// The file that replaced ours is the host's newest configuration: it becomes the backup,
// so that disconnecting brings it back rather than the one found at connect.
Result<bool> ResolvConf::PutBack(const std::string& alias, const std::vector<std::string>& servers) {
  Result<std::string> text = fileFor(alias, servers);
  if (!text) return Fail(text.error());
  Result<FileState> now = readState(path_);
  if (!now) return Fail(Errorf("hostnet: read %s: %w", path_, now.error()));
  // Already the wanted file: nothing is written, and false tells the caller so. Another server
  // list or alias gives a different text and goes on to the write.
  if (!now->is_link && now->content == *text) return false;
  // A file of ours must not become the backup, or Restore would put the tunnel's servers back. A
  // missing file reads as empty and so counts as ours too, which leaves the older backup in place.
  if (!isOurs(*now)) {
    if (Error err = recoverylog::EnsureJournalDir(recoverylog::DirectoryOf(backup_path_))) {
      return Fail(Errorf("hostnet: back up %s: %w", path_, err));
    }
    // Overwrites an existing backup, unlike backUpOnce, and comes before the write so that the
    // newer file is never without a copy.
    if (Error err = writeState(backup_path_, *now)) {
      return Fail(Errorf("hostnet: back up %s: %w", path_, err));
    }
  }
  if (Error err = writeFile(path_, *text, kResolvConfMode)) {
    return Fail(Errorf("hostnet: write %s: %w", path_, err));
  }
  return true;
}

Error ResolvConf::backUpOnce() {
  struct stat st {};
  // lstat rather than stat: a backup that is a link with a dangling target still counts as present
  // and is not overwritten.
  if (::lstat(backup_path_.c_str(), &st) == 0) return Error();  // holds the original
  // Any failure but absence stops Set, since a backup may be there that could not be looked at.
  if (errno != ENOENT) return MakePathError("lstat", backup_path_, errno);
  if (Error err = recoverylog::EnsureJournalDir(recoverylog::DirectoryOf(backup_path_))) return err;
  Result<FileState> original = readState(path_);
  if (!original) return original.error();
  return writeState(backup_path_, *original);
}

Result<ResolvConf::Restored> ResolvConf::Restore() {
  struct stat st {};
  if (::lstat(backup_path_.c_str(), &st) != 0) {
    if (errno == ENOENT) return Restored::kNothing;
    return Fail(
        Errorf("hostnet: restore %s: %w", path_, MakePathError("lstat", backup_path_, errno)));
  }
  // Read before anything changes; on an error both the file and the backup stay as they are.
  Result<FileState> now = readState(path_);
  if (!now) return Fail(Errorf("hostnet: restore %s: %w", path_, now.error()));
  Restored outcome = Restored::kKeptNewer;
  if (isOurs(*now)) {
    Result<FileState> backup = readState(backup_path_);
    if (!backup) return Fail(Errorf("hostnet: restore %s: %w", path_, backup.error()));
    if (Error err = writeState(path_, *backup)) {
      return Fail(Errorf("hostnet: restore %s: %w", path_, err));
    }
    outcome = Restored::kBackup;
  }
  // Comes last: a failed read or write above returns earlier and keeps the backup for another try.
  if (Error err = recoverylog::RemoveFile(backup_path_)) {
    return Fail(Errorf("hostnet: restore %s: %w", path_, err));
  }
  return outcome;
}

// Reads back what fileFor wrote. A missing file, or one whose first line differs, gives an empty
// list and no error.
Result<std::vector<std::string>> ResolvConf::ServersFor(const std::string& alias) const {
  Result<std::string> text = recoverylog::ReadWholeFile(path_);
  if (!text) {
    if (IsNotExist(text.error())) return std::vector<std::string>{};
    return Fail(Errorf("hostnet: read %s: %w", path_, text.error()));
  }
  std::istringstream lines(*text);
  std::string line;
  // The whole line must match, alias included, so a file written for another adapter yields
  // nothing.
  if (!std::getline(lines, line) || line != headerFor(alias)) return std::vector<std::string>{};
  std::vector<std::string> servers;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string keyword, server;
    if (!(words >> keyword >> server) || keyword != "nameserver") continue;
    Result<IPAddr> addr = IPAddr::Parse(server);
    // Set accepts IPv6 servers as well; they are left out here.
    if (addr && addr->Is4()) servers.push_back(server);
  }
  return servers;
}

}  // namespace brisdal::hostnet
