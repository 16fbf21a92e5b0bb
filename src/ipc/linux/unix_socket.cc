// The control channel on Linux: a Unix stream socket whose peers are admitted by their
// credentials.

#include <grp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "base/errno_text.h"
#include "base/errorf.h"
#include "base/owned_fd.h"
#include "diag/aggregated_log.h"
#include "diag/log.h"
#include "ipc/authorized_user.h"
#include "ipc/control_listener.h"
#include "ipc/identity.h"
#include "ipc/linux/linux_sid.h"
#include "ipc/sid.h"

namespace brisdal::ipc {

const Error kErrListenerClosed = Error::New("ipc: listener closed");
const char kDefaultPipe[] = "/run/brisdal/client.sock";

namespace {

class UnixConn final : public ControlConn {
 public:
  UnixConn(OwnedFd fd, std::string peer) : fd_(std::move(fd)), peer_(std::move(peer)) {}

  Result<size_t> Read(std::span<uint8_t> buf) override {
    for (;;) {
      const ssize_t n = ::recv(fd_.Get(), buf.data(), buf.size(), 0);
      if (n >= 0) return static_cast<size_t>(n);
      if (errno != EINTR) return Fail(ErrnoError("read", errno));
    }
  }

  Error Write(std::string_view data) override {
    while (!data.empty()) {
      const ssize_t n = ::send(fd_.Get(), data.data(), data.size(), MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return ErrnoError("write", errno);
      data.remove_prefix(static_cast<size_t>(n));
    }
    return Error();
  }

  // Only shuts the stream down and leaves the descriptor open: a thread blocked in recv or send
  // wakes up, and the descriptor number cannot be reused under it.
  void Shutdown() override { ::shutdown(fd_.Get(), SHUT_RDWR); }

  std::string Peer() const override { return peer_; }

 private:
  OwnedFd fd_;
  const std::string peer_;
};

// Who may drive the service.
struct PeerPolicy {
  std::vector<gid_t> admin_gids;  // sudo, wheel, admin: the administrators
  std::optional<uid_t> user;      // the authorized user
  std::optional<gid_t> group;     // or the authorized group

  // Root and the authorized user pass by uid alone; for others one matching group is enough. An
  // unset user or group matches nobody. Example: with group 1005 authorized, a peer with uid 1000
  // and groups 1000 and 1005 is admitted.
  bool Admits(uid_t uid, const std::vector<gid_t>& groups) const {
    if (uid == 0 || (user && uid == *user)) return true;
    return std::any_of(groups.begin(), groups.end(), [&](gid_t g) {
      return (group && g == *group) ||
             std::find(admin_gids.begin(), admin_gids.end(), g) != admin_gids.end();
    });
  }
};

std::vector<gid_t> adminGroups() {
  std::vector<gid_t> gids;
  std::vector<char> buf(16384);
  for (const char* name : {"sudo", "wheel", "admin"}) {
    struct group gr {};
    struct group* found = nullptr;
    // A name without a group adds nothing. Only the gid is kept, so the next lookup may overwrite
    // buf.
    if (::getgrnam_r(name, &gr, buf.data(), buf.size(), &found) == 0 && found != nullptr) {
      gids.push_back(found->gr_gid);
    }
  }
  return gids;
}

// The peer's primary and supplementary groups as the kernel recorded them at connect.
std::vector<gid_t> peerGroups(int fd, gid_t primary) {
  std::vector<gid_t> groups(64);
  for (;;) {
    socklen_t len = static_cast<socklen_t>(groups.size() * sizeof(gid_t));
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &len) == 0) {
      groups.resize(len / sizeof(gid_t));
      break;
    }
    // With too small a buffer the kernel fails with ERANGE and puts the needed size in len. For a
    // peer with 100 groups, 64 entries offer 256 bytes, len comes back as 400, and the retry has
    // room for 100. Any other failure, or a size that did not grow, ends the loop with the primary
    // group alone.
    if (errno != ERANGE || len <= groups.size() * sizeof(gid_t)) {
      groups.clear();
      break;
    }
    groups.resize(len / sizeof(gid_t));
  }
  groups.push_back(primary);
  return groups;
}

class UnixListener final : public ControlListener {
 public:
  UnixListener(OwnedFd fd, OwnedFd wake, PeerPolicy policy, std::string path, ino_t ino)
      : fd_(std::move(fd)), wake_(std::move(wake)), policy_(std::move(policy)), path_(std::move(path)), ino_(ino) {}

  // The socket file goes with the listener, unless another listener has replaced it.
  ~UnixListener() override {
    struct stat st {};
    if (::lstat(path_.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_ino == ino_) ::unlink(path_.c_str());
  }

  Result<std::unique_ptr<ControlConn>> Accept() override {
    std::chrono::milliseconds backoff{0};  // while the system is out of descriptors or memory
    for (;;) {
      if (closed_.load()) return Fail(kErrListenerClosed);
      if (Error err = waitReadable(backoff)) return Fail(err);
      OwnedFd conn(::accept4(fd_.Get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (conn.Get() < 0) {
        const int err = errno;
        if (err == EINTR || err == EAGAIN || err == ECONNABORTED || err == EPROTO) continue;
        if (!outOfResources(err)) return Fail(ErrnoError("accept", err));
        // The connection stays queued, so the socket stays readable: wait before the
        // next try instead of spinning, and keep serving once resources come back.
        if (backoff.count() == 0) diag::Warn("IPC", "accept_failed", ErrnoError("accept", err).Text() + ", retrying");
        backoff = std::clamp(backoff * 2, kFirstBackoff, kMaxBackoff);
        continue;
      }
      backoff = std::chrono::milliseconds{0};
      if (std::optional<uid_t> uid = admitted(conn.Get())) {
        return std::unique_ptr<ControlConn>(new UnixConn(std::move(conn), Sprintf("uid=%d", *uid)));
      }
      conn.Reset();  // the refused peer is hung up on before we pause
      if (Error err = paceRefusals()) return Fail(err);
    }
  }

  void Close() override {
    // The flag is set before the wake-up, and the eventfd is never read, so it stays readable and
    // later Accept calls fail too.
    closed_.store(true);
    const uint64_t one = 1;
    (void)!::write(wake_.Get(), &one, sizeof one);
  }

 private:
  static constexpr std::chrono::milliseconds kFirstBackoff{10};
  static constexpr std::chrono::milliseconds kMaxBackoff{1000};

  static constexpr std::chrono::milliseconds kRefusalSlot{10};
  static constexpr int kRefusalsPerSlot = 50;

  static bool outOfResources(int err) {
    return err == EMFILE || err == ENFILE || err == ENOMEM || err == ENOBUFS;
  }

  // Waits until a connection is queued (after the back-off, when there is one) or Close
  // is called (kErrListenerClosed); writes the refusals' summaries as they fall due.
  Error waitReadable(std::chrono::milliseconds backoff) {
    for (;;) {
      refused_.Flush();
      pollfd fds[2] = {{wake_.Get(), POLLIN, 0}, {fd_.Get(), POLLIN, 0}};
      const bool backing_off = backoff.count() > 0;
      const int n = ::poll(fds, backing_off ? 1 : 2, backing_off ? static_cast<int>(backoff.count()) : untilSummary());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return ErrnoError("poll", errno);
      if (fds[0].revents != 0 || closed_.load()) return kErrListenerClosed;
      if (backing_off || fds[1].revents != 0) return Error();
    }
  }

  // Refusing costs about 15 us of a core: a refused user reconnecting without end
  // gets at most kRefusalsPerSlot refusals a slot (5,000 a second), and waits in the
  // socket's queue for the rest, instead of taking a core from us.
  Error paceRefusals() {
    const auto now = std::chrono::steady_clock::now();
    if (now - slot_start_ >= kRefusalSlot) {
      slot_start_ = now;
      slot_refusals_ = 0;
    }
    if (++slot_refusals_ < kRefusalsPerSlot) return Error();
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(slot_start_ + kRefusalSlot - now);
    return waitReadable(std::max(left, std::chrono::milliseconds{1}));
  }

  // Milliseconds until the next refusals' summary is due, -1 when none is.
  int untilSummary() const {
    const std::optional<diag::AggregatedLog::Clock::time_point> due = refused_.NextFlush();
    if (!due) return -1;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*due - diag::AggregatedLog::Clock::now());
    return static_cast<int>(std::max<int64_t>(left.count(), 0));
  }

  // The peer's uid when it may drive the service.
  std::optional<uid_t> admitted(int fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return std::nullopt;
    if (policy_.Admits(cred.uid, peerGroups(fd, cred.gid))) return cred.uid;
    refused_.Note(Sprintf("uid=%d", cred.uid), Sprintf("pid=%d uid=%d", cred.pid, cred.uid));
    return std::nullopt;
  }

  OwnedFd fd_;
  OwnedFd wake_;  // eventfd that Close signals
  const PeerPolicy policy_;
  const std::string path_;
  const ino_t ino_;  // of the socket file bound
  std::atomic<bool> closed_{false};
  std::chrono::steady_clock::time_point slot_start_;  // of the refusals being paced; Accept's
  int slot_refusals_ = 0;
  // A refused user reconnecting without end must neither flood the event log nor push
  // what it holds out of the ring.
  diag::AggregatedLog refused_{{.Level = diag::kLevelWarn,
                                .Component = "IPC",
                                .Event = "peer_refused",
                                .Summary = "refused %s connections from %s in the last %d s"}};
};

Result<sockaddr_un> socketAddress(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // sun_path holds 108 bytes on Linux and addr starts zeroed, so a path of up to 107 bytes keeps a
  // terminating zero; 108 is refused.
  if (path.size() >= sizeof addr.sun_path) return Fail(Errorf("socket path too long: %s", path));
  std::memcpy(addr.sun_path, path.data(), path.size());
  return addr;
}

// A socket file left at path by an earlier run is removed; one that a live process
// still accepts on is kept, and so is anything that is not a socket (bind then fails).
void removeStaleSocket(const std::string& path, const sockaddr_un& addr) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) return;
  OwnedFd probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (probe.Get() < 0) return;
  // ECONNREFUSED means nobody listens behind the file. Success, or another error such as EACCES,
  // does not show that, so the file stays.
  if (::connect(probe.Get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 &&
      errno == ECONNREFUSED) {
    ::unlink(path.c_str());
  }
}

// Creates the socket's directory (0755) when it is missing.
Error ensureSocketDir(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash == 0) return Error();
  const std::string dir = path.substr(0, slash);
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) return Error();
  if (Error err = makeDirs(dir)) return err;
  if (::chmod(dir.c_str(), 0755) != 0) return ErrnoError("chmod " + dir, errno);
  return Error();
}

Result<std::unique_ptr<ControlListener>> listenUnix(const std::string& path, PeerPolicy policy) {
  Result<sockaddr_un> addr = socketAddress(path);
  if (!addr) return Fail(addr.error());
  if (Error err = ensureSocketDir(path)) return Fail(err);
  removeStaleSocket(path, *addr);
  OwnedFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.Get() < 0) return Fail(ErrnoError("socket", errno));
  if (::bind(fd.Get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0) {
    return Fail(ErrnoError("bind " + path, errno));
  }
  // Everyone may reach the socket; the peer's credentials decide who is served.
  struct stat st {};
  OwnedFd wake(::eventfd(0, EFD_CLOEXEC));
  if (::chmod(path.c_str(), 0666) != 0 || ::listen(fd.Get(), SOMAXCONN) != 0 ||
      ::lstat(path.c_str(), &st) != 0 || wake.Get() < 0) {
    Error err = ErrnoError("listen " + path, errno);
    ::unlink(path.c_str());
    return Fail(err);
  }
  return std::unique_ptr<ControlListener>(
      new UnixListener(std::move(fd), std::move(wake), std::move(policy), path, st.st_ino));
}

}  // namespace

// The policy is built once here and kept for the listener's life, so a changed SID or
// administrator group takes effect only with a new listener. A SID that cannot be loaded or is too
// broad means no listener at all.
Result<std::unique_ptr<ControlListener>> ListenSecure(const std::string& path) {
  Result<std::string> sid = LoadAuthorizedUserSID();
  if (!sid) return Fail(sid.error());
  if (IsBroadSID(*sid)) return Fail(Errorf("ipc: authorized SID is too broad (%s)", *sid));
  // At most one of user and group is set, as their SID prefixes differ. A SID of another form sets
  // neither, which leaves root and the administrator groups.
  PeerPolicy policy{.admin_gids = adminGroups(), .user = SIDUser(*sid), .group = SIDGroup(*sid)};
  Result<std::unique_ptr<ControlListener>> ln = listenUnix(path.empty() ? kDefaultPipe : path, std::move(policy));
  if (!ln) return Fail(Errorf("ipc: ListenPipe: %w", ln.error()));
  return ln;
}

Result<std::unique_ptr<ControlConn>> DialControl(const std::string& path) {
  Result<sockaddr_un> addr = socketAddress(path.empty() ? kDefaultPipe : path);
  if (!addr) return Fail(addr.error());
  OwnedFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.Get() < 0) return Fail(ErrnoError("socket", errno));
  if (::connect(fd.Get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0) {
    return Fail(ErrnoError("connect " + std::string(addr->sun_path), errno));
  }
  return std::unique_ptr<ControlConn>(new UnixConn(std::move(fd), ""));
}

}  // namespace brisdal::ipc
