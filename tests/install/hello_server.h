// A control socket that answers every request line with one fixed reply line, standing
// in for the service's; or one that closes without an answer, or keeps silent until the
// client gives up.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

namespace brisdal::service::testutil {

// One thread accepts and serves clients one after another. It holds a pointer to the object, which
// is why copying is ruled out.
class HelloServer {
 public:
  enum class Mode { kAnswer, kClose, kSilent };

  HelloServer(std::string path, std::string reply, Mode mode = Mode::kAnswer)
      : path_(std::move(path)), reply_(std::move(reply)), mode_(mode) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path_.data(), path_.size());
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || ::listen(fd_, 8) != 0) {
      ::close(fd_);
      // Marks the failed setup: Listening() turns false, no thread starts, and the destructor
      // leaves the closed descriptor alone.
      fd_ = -1;
      return;
    }
    thread_ = std::thread([this] { serve(); });
  }
  ~HelloServer() {
    // Set before the shutdown, so that the thread woken from accept sees it and leaves its loop.
    // The descriptor is closed only after the join, while nobody uses it any more.
    stop_ = true;
    if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);  // wakes accept
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
    ::unlink(path_.c_str());
  }
  HelloServer(const HelloServer&) = delete;
  HelloServer& operator=(const HelloServer&) = delete;

  bool Listening() const { return fd_ >= 0; }
  int Requests() const { return requests_; }

 private:
  void serve() {
    while (!stop_) {
      const int conn = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (conn < 0) continue;
      std::string line;
      char c;
      while (::read(conn, &c, 1) == 1 && c != '\n') line += c;
      // Counted before the answer goes out, so a client that has its reply finds itself counted.
      // Other lines are answered but not counted.
      if (line == R"({"v":1,"type":"hello"})") ++requests_;
      if (mode_ == Mode::kSilent) {
        // Blocks until the client closes its end.
        while (::read(conn, &c, 1) == 1) {
        }
      }
      const std::string out = reply_ + "\n";
      // MSG_NOSIGNAL turns a client that has already gone into a failed send instead of a SIGPIPE
      // that would end the test program.
      if (mode_ == Mode::kAnswer) (void)::send(conn, out.data(), out.size(), MSG_NOSIGNAL);
      ::close(conn);
    }
  }

  std::string path_;
  std::string reply_;
  Mode mode_;
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::atomic<int> requests_{0};
  std::thread thread_;
};

}  // namespace brisdal::service::testutil
