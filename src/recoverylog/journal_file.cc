#include "recoverylog/journal_file.h"

#include <cstdlib>
#include <string_view>

#include "base/data_dir.h"
#include "base/json.h"
#include "recoverylog/durable_file.h"
#include "recoverylog/safe_path.h"

namespace brisdal::recoverylog {

std::string DefaultPath() { return ClientDataDir() + "/" + kJournalFileName; }

Error Write(const std::string& path, const Journal& journal) {
  const std::string dir = DirectoryOf(path);
  const std::string tmp = path + ".tmp";
  if (Error err = EnsureJournalDir(dir)) return err;
  if (Error err = AssertSafeJournalPaths(dir, path)) return err;
  Journal stamped = journal;
  stamped.SavedAt = Time::Now().UTC();
  Result<std::string> text = json::EncodeIndent(stamped);
  if (!text) return text.error();
  if (Error err = WriteNewFile(tmp, *text, 0600)) return err;
  if (Error err = RejectReparse(tmp)) {
    (void)RemoveFile(tmp);
    return err;
  }
  return RenameFile(tmp, path);
}

// The journal is reached as it is written: through the private directory, never through
// a symbolic link, so a link planted while the directory was open to others cannot feed
// the undo someone else's file.
Result<Journal> Read(const std::string& path) {
  if (Error err = EnsureJournalDir(DirectoryOf(path))) return Fail(err);
  if (Error err = RejectReparse(path)) return Fail(err);
  Result<std::string> text = ReadOwnFile(path);
  if (!text) return Fail(text.error());
  return json::Decode<Journal>(*text);
}

Error Clear(const std::string& path) { return RemoveFile(path); }

}  // namespace brisdal::recoverylog
