// FileWatcher: calls back when a file changes, whether it is rewritten in place, replaced
// by a rename, deleted or re-created, so that the back end can notice resolv.conf being
// rewritten behind its back while the tunnel is up.
//
// It watches the file itself (writes in place; a file that is a mount point of its own,
// as resolv.conf under `ip netns exec`, is watched as the mounted file) and its
// directory for the file's name (a rename over it, a delete, a re-creation), and
// re-watches the file after each change, since a rename puts another file there. Events
// are gathered for a settle time before the callback runs once, so a burst of writes
// (ours included: the callback's own rewrite causes events, which it must find nothing
// to do about) costs one call.
//
// Ownership and threads: Start starts one thread, which runs the callback; Stop (and the
// destructor) wakes it through an eventfd and joins it, so no callback runs after Stop
// returns. Stop must not be called from the callback.
//
// Errors: "hostnet: watch %s: %w" with the system's error.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "base/error.h"
#include "base/owned_fd.h"

namespace brisdal::hostnet {

class FileWatcher {
 public:
  static Result<std::unique_ptr<FileWatcher>> Start(const std::string& path,
                                                    std::chrono::milliseconds settle,
                                                    std::function<void()> on_change);
  FileWatcher(const FileWatcher&) = delete;
  FileWatcher& operator=(const FileWatcher&) = delete;
  ~FileWatcher();

  // Safe to call twice.
  void Stop();

 private:
  enum class Wait { kEvents, kQuiet, kStop };

  FileWatcher(std::string path, std::chrono::milliseconds settle, std::function<void()> on_change,
              OwnedFd inotify, int dir_watch, OwnedFd wake);
  void loop();
  void watchFile();
  // Waits up to timeout_ms (-1: for ever) and reads what came: kEvents when the file
  // changed, kQuiet when nothing (or only other files of the directory) did, kStop when
  // Stop woke it.
  Wait wait(int timeout_ms);

  const std::string path_;
  const std::string name_;  // the file's name in its directory
  const std::chrono::milliseconds settle_;
  const std::function<void()> on_change_;
  OwnedFd inotify_;
  const int dir_watch_;  // the directory's watch descriptor
  OwnedFd wake_;
  std::thread thread_;
};

}  // namespace brisdal::hostnet
