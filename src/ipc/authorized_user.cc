#include "ipc/authorized_user.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "base/errorf.h"
#include "base/strings.h"
#include "base/data_dir.h"
#include "ipc/identity.h"
#include "ipc/sid.h"

namespace brisdal::ipc {

const Error kErrNotExist = Error::New("file does not exist");

namespace {

constexpr char kSIDFileName[] = "authorized-user.sid";

// RejectReparsePoint, with a missing path passing.
Error rejectReparseIfPresent(const std::string& path) {
  Error err = RejectReparsePoint(path);
  // A path that is not there yet is no link, and the first provisioning has to get past this
  // check.
  return Is(err, kErrNotExist) ? Error() : err;
}

Error renameFile(const std::string& from, const std::string& to) {
  std::error_code ec;
  std::filesystem::rename(from, to, ec);
  if (ec) return Errorf("rename %s %s: %s", from, to, ec.message());
  return Error();
}

// The SID text provisioning records: the given one, or this process's user.
Result<std::string> sidToProvision(const std::string& sid) {
  // A given SID is returned unchecked; the caller parses it and tests for broad identities. The
  // LocalSystem test below covers only the SID of this process.
  if (!sid.empty()) return sid;
  Result<std::string> own = processUserSID();
  if (!own) return Fail(own.error());
  if (*own == kSIDLocalSystem) return Fail(Errorf("ipc: refusing to provision LocalSystem as authorized GUI SID"));
  return own;
}

// Writes the text beside the target and renames it into place, so a reader finds the old file or
// the new one but not a half-written one. Each failure before the rename completes also removes
// the temporary file.
Error writeSIDFile(const std::string& path, const std::string& sid) {
  const std::string tmp = path + ".tmp";
  // Clears what an interrupted run may have left; the result is ignored because usually there is
  // nothing to remove.
  std::remove(tmp.c_str());
  if (Error err = writeLineFile(tmp, sid, true)) return err;
  if (Error err = rejectReparseIfPresent(tmp)) {
    std::remove(tmp.c_str());
    return err;
  }
  if (Error err = renameFile(tmp, path)) {
    std::remove(tmp.c_str());
    return err;
  }
  // The rename changes the directory rather than the file's contents, so it is the parent that is
  // synced.
  return syncDir(std::filesystem::path(path).parent_path().string());
}

// The client data directory, made private and reached without following a link
// (base/data_dir.h).
Error ensureDataDir() {
  const std::string dir = ClientDataDir();
  Error err = EnsurePrivateDir(dir);
  if (Is(err, kSymlinkRefused)) {
    return WrapError(Sprintf("ipc: refusing reparse point / symlink at %s", dir), {err});
  }
  return err;
}

}  // namespace

std::string AuthorizedSIDPath() { return ClientDataDir() + "/" + kSIDFileName; }

Result<std::string> LoadAuthorizedUserSID() {
  const std::string path = AuthorizedSIDPath();
  // The directory is secured before anything inside it is examined; otherwise the check on the
  // file could concern a path reached through a link.
  if (Error err = ensureDataDir()) return Fail(err);
  if (Error err = rejectReparseIfPresent(path)) return Fail(err);
  Result<std::string> content = readSmallFile(path);
  if (!content) {
    return Fail(Errorf(
        "ipc: authorized user SID not provisioned (%s): %w — run installer or brisdal-service -provision-sid",
        path, content.error()));
  }
  // text is a view into content, so content must stay alive until ParseSID is done.
  const std::string_view text = TrimSpace(*content);
  if (text.empty()) return Fail(Errorf("ipc: empty authorized SID file"));
  Result<std::string> sid = ParseSID(text);
  if (!sid) return Fail(Errorf("ipc: parse authorized SID: %w", sid.error()));
  return sid;
}

Error ProvisionAuthorizedSID(const std::string& sid_arg) {
  Result<std::string> sid_text = sidToProvision(sid_arg);
  if (!sid_text) return sid_text.error();
  Result<std::string> sid = ParseSID(*sid_text);
  if (!sid) return sid.error();
  if (IsBroadSID(*sid)) return Errorf("ipc: refusing broad SID %s", *sid_text);

  if (Error err = ensureDataDir()) return err;
  const bool elevated = processElevated();
  if (elevated) {
    // The directory is protected before the file is written, so the new file is created inside an
    // already closed directory.
    if (Error err = ProtectClientDataDir()) return err;
  }
  const std::string path = AuthorizedSIDPath();
  std::error_code ec;
  // symlink_status looks at the link itself, so a dangling link is caught too; a missing path is
  // not a symlink and passes.
  if (std::filesystem::is_symlink(std::filesystem::symlink_status(path, ec))) {
    return Errorf("ipc: refusing symlink at %s", path);
  }
  if (Error err = rejectReparseIfPresent(path)) return err;
  // The text is stored as it was given, not in its parsed form; LoadAuthorizedUserSID parses it on
  // every load.
  if (Error err = writeSIDFile(path, *sid_text)) return err;
  if (!elevated) return Error();
  if (Error err = ProtectAuthorizedSIDFileACL(path)) {
    // The SID file has already been replaced here and is not rolled back, hence a message that
    // separates the two steps.
    return Errorf("ipc: write SID ok but ACL lock failed: %w", err);
  }
  return Error();
}

Error WriteSIDToken(const std::string& path) {
  Result<std::string> sid = processUserSID();
  if (!sid) return sid.error();
  if (*sid == kSIDLocalSystem) return Errorf("ipc: refusing LocalSystem as authorized GUI SID");
  if (IsBroadSID(*sid)) return Errorf("ipc: refusing broad SID %s", *sid);
  const std::string parent = std::filesystem::path(path).parent_path().string();
  // A bare file name has an empty parent and goes into the current directory, so there is nothing
  // to create.
  if (!parent.empty()) {
    if (Error err = makeDirs(parent)) return err;
  }
  return writeLineFile(path, *sid, false);
}

Error InstallAuthorizedSIDFromToken(const std::string& path) {
  if (!processElevated()) return Errorf("ipc: InstallAuthorizedSIDFromToken requires elevation");
  if (Error err = rejectReparseIfPresent(path)) return err;
  Result<std::string> token = readSmallFile(path);
  if (!token) return token.error();
  if (Error err = ProtectClientDataDir()) return err;
  return ProvisionAuthorizedSID(std::string(TrimSpace(*token)));
}

Error ProtectClientDataDir() {
  const std::string dir = ClientDataDir();
  if (Error err = makeDirs(dir)) return err;
  if (Error err = RejectReparsePoint(dir)) return err;
  if (Error err = protectPathACL(dir)) return err;
  // Best effort, entry by entry; a listing that fails leaves the rest as it is.
  std::error_code ec;
  // The error_code forms of the constructor and increment report failure through ec instead of
  // throwing, and the loop tests ec before each entry.
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    (void)protectPathACL(it->path().string());
  }
  return Error();
}

Error LockAuthorizedSIDACL() {
  if (Error err = ProtectClientDataDir()) return err;
  const std::string path = AuthorizedSIDPath();
  // Unlike rejectReparseIfPresent, this fails on a missing file, since there would be nothing to
  // lock.
  if (Error err = RejectReparsePoint(path)) return err;
  return ProtectAuthorizedSIDFileACL(path);
}

Error ProtectAuthorizedSIDFileACL(const std::string& path) {
  if (Error err = RejectReparsePoint(path)) return err;
  return protectPathACL(path);
}

}  // namespace brisdal::ipc
