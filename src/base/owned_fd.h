// OwnedFd: the one owner of a file descriptor, closing it once, on Reset or destruction,
// unless it was released. Movable, not copyable. Thread-safety: none of its own.
#pragma once

namespace brisdal {

class OwnedFd {
 public:
  OwnedFd() = default;
  explicit OwnedFd(int fd) : fd_(fd) {}
  OwnedFd(OwnedFd&& other) noexcept : fd_(other.Release()) {}
  OwnedFd& operator=(OwnedFd&& other) noexcept;
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
  ~OwnedFd() { Reset(); }

  int Get() const { return fd_; }
  int Release();
  void Reset();

 private:
  int fd_ = -1;
};

}  // namespace brisdal
