#include "service/hello_channel.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "base/errno_text.h"
#include "base/errorf.h"
#include "base/owned_fd.h"

namespace brisdal::service {
namespace {

using Clock = std::chrono::steady_clock;

// Waits until fd is ready for events or the deadline passes.
Error WaitReady(int fd, short events, Clock::time_point deadline, std::string_view what) {
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return Errorf("%s: i/o timeout", what);
    pollfd p{.fd = fd, .events = events, .revents = 0};
    const int n = ::poll(&p, 1, static_cast<int>(left.count()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Errorf("%s: %s", what, ErrnoText(errno));
    if (n > 0) return Error();
  }
}

Result<OwnedFd> Connect(const std::string& path, std::chrono::milliseconds limit) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof(addr.sun_path)) return Fail(Errorf("dial %s: socket path too long", path));
  std::memcpy(addr.sun_path, path.data(), path.size());
  OwnedFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (fd.Get() < 0) return Fail(Errorf("dial %s: %s", path, ErrnoText(errno)));
  if (::connect(fd.Get(), reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) == 0) return fd;
  if (errno != EINPROGRESS && errno != EAGAIN) return Fail(Errorf("dial %s: %s", path, ErrnoText(errno)));
  // A listener with a full backlog: wait for room, then connect again.
  if (Error err = WaitReady(fd.Get(), POLLOUT, Clock::now() + limit, "dial " + path)) return Fail(err);
  if (::connect(fd.Get(), reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0 && errno != EISCONN) {
    return Fail(Errorf("dial %s: %s", path, ErrnoText(errno)));
  }
  return fd;
}

Error WriteAll(int fd, std::string_view data, Clock::time_point deadline) {
  while (!data.empty()) {
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n >= 0) {
      data.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN) return Errorf("write: %s", ErrnoText(errno));
    if (Error err = WaitReady(fd, POLLOUT, deadline, "write")) return err;
  }
  return Error();
}

Result<std::string> ReadLine(int fd, Clock::time_point deadline) {
  std::string line;
  char buf[4096];
  for (;;) {
    if (Error err = WaitReady(fd, POLLIN, deadline, "read")) return Fail(err);
    const ssize_t n = ::recv(fd, buf, sizeof(buf), 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 0) return Fail(Errorf("read: %s", ErrnoText(errno)));
    if (n == 0) return Fail(Errorf("read: EOF"));
    line.append(buf, static_cast<size_t>(n));
    if (const size_t end = line.find('\n'); end != std::string::npos) return line.substr(0, end);
    if (line.size() > kMaxHelloReply) return Fail(Errorf("read: reply line longer than %d bytes", kMaxHelloReply));
  }
}

}  // namespace

Result<std::string> ExchangeHelloLine(const std::string& path, std::string_view request,
                                      std::chrono::milliseconds connect_limit, std::chrono::milliseconds io_limit) {
  Result<OwnedFd> fd = Connect(path, connect_limit);
  if (!fd) return Fail(fd.error());
  const auto deadline = Clock::now() + io_limit;
  if (Error err = WriteAll(fd->Get(), request, deadline)) return Fail(err);
  return ReadLine(fd->Get(), deadline);
}

}  // namespace brisdal::service
