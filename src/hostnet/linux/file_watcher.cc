/*
 * Turns inotify events on a file and its directory into one callback per burst of changes. Start
 * sets up the watches and the eventfd and only then starts the thread, which stays in loop until
 * Stop writes to the eventfd. In between, wait does the polling and decides whether the events
 * read concern the file.
 */
#include "hostnet/linux/file_watcher.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>

#include "base/errorf.h"
#include "base/path_error.h"
#include "recoverylog/durable_file.h"

namespace brisdal::hostnet {
namespace {

// IN_ATTRIB also reports a changed link count, which is how a file still held open shows that it
// was deleted or renamed over.
constexpr uint32_t kFileEvents = IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_DELETE_SELF |
                                 IN_MOVE_SELF;
constexpr uint32_t kDirEvents = IN_CREATE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE |
                                IN_CLOSE_WRITE | IN_MODIFY;

std::string baseName(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

Result<std::unique_ptr<FileWatcher>> FileWatcher::Start(const std::string& path,
                                                        std::chrono::milliseconds settle,
                                                        std::function<void()> on_change) {
  // Non-blocking, so that the read loop in wait ends once the queue is empty.
  OwnedFd inotify(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (inotify.Get() < 0) {
    return Fail(Errorf("hostnet: watch %s: %w", path, MakePathError("inotify", path, errno)));
  }
  const std::string dir = recoverylog::DirectoryOf(path);
  // This watch must succeed, unlike the one on the file: it is what reports a missing file's
  // return. It is also added first, so a file created before watchFile runs is not missed.
  const int dir_watch = ::inotify_add_watch(inotify.Get(), dir.c_str(), kDirEvents | IN_ONLYDIR);
  if (dir_watch < 0) {
    return Fail(Errorf("hostnet: watch %s: %w", path, MakePathError("watch", dir, errno)));
  }
  OwnedFd wake(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  if (wake.Get() < 0) {
    return Fail(Errorf("hostnet: watch %s: %w", path, MakePathError("eventfd", path, errno)));
  }
  std::unique_ptr<FileWatcher> w(new FileWatcher(path, settle, std::move(on_change),
                                                 std::move(inotify), dir_watch, std::move(wake)));
  w->watchFile();
  w->thread_ = std::thread([raw = w.get()] { raw->loop(); });
  return w;
}

// name_ is computed from the member path_, as the parameter has been moved from by then; path_
// must stay declared before name_.
FileWatcher::FileWatcher(std::string path, std::chrono::milliseconds settle,
                         std::function<void()> on_change, OwnedFd inotify, int dir_watch,
                         OwnedFd wake)
    : path_(std::move(path)),
      name_(baseName(path_)),
      settle_(settle),
      on_change_(std::move(on_change)),
      inotify_(std::move(inotify)),
      dir_watch_(dir_watch),
      wake_(std::move(wake)) {}

FileWatcher::~FileWatcher() { Stop(); }

void FileWatcher::Stop() {
  // Not joinable means already stopped, or never started because Start did not get that far.
  if (!thread_.joinable()) return;
  (void)::eventfd_write(wake_.Get(), 1);
  thread_.join();
}

// A missing file is watched again once its directory reports it back.
void FileWatcher::watchFile() {
  (void)::inotify_add_watch(inotify_.Get(), path_.c_str(), kFileEvents);
}

FileWatcher::Wait FileWatcher::wait(int timeout_ms) {
  pollfd fds[2] = {{inotify_.Get(), POLLIN, 0}, {wake_.Get(), POLLIN, 0}};
  int n;
  do n = ::poll(fds, 2, timeout_ms);
  while (n < 0 && errno == EINTR);
  // Stop wins over pending file events. The eventfd is never read, so it stays readable and any
  // later wait returns kStop as well. A failed poll ends the thread too.
  if (n < 0 || fds[1].revents != 0) return Wait::kStop;
  if (n == 0) return Wait::kQuiet;
  // Events on the file count, and events on the directory only under the file's name.
  bool ours = false;
  alignas(inotify_event) char buf[4096];
  for (ssize_t len; (len = ::read(inotify_.Get(), buf, sizeof buf)) > 0;) {
    for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= len;) {
      const auto* ev = reinterpret_cast<const inotify_event*>(buf + at);
      // Any descriptor but the directory's counts, including those of earlier file watches and the
      // -1 of a queue overflow, where events were lost. In the directory, an event for "hosts"
      // does not count when name_ is "resolv.conf".
      ours = ours || ev->wd != dir_watch_ || (ev->len > 0 && name_ == ev->name);
      // Records vary in length, as ev->len includes the name's padding: "resolv.conf" padded to 16
      // bytes makes a step of 16 + 16 = 32.
      at += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
    }
  }
  return ours ? Wait::kEvents : Wait::kQuiet;
}

void FileWatcher::loop() {
  for (;;) {
    Wait w = wait(-1);
    if (w == Wait::kQuiet) continue;  // another file of the directory
    // Let the burst end: the callback runs once the file has been quiet for settle_.
    while (w == Wait::kEvents) w = wait(static_cast<int>(settle_.count()));
    // A stop during the burst drops the callback still due.
    if (w == Wait::kStop) return;
    // Done before the callback, so that a write made while it runs raises an event and leads to
    // another round. Adding a watch for the same inode again only updates the existing one.
    watchFile();
    on_change_();
  }
}

}  // namespace brisdal::hostnet
