/*
 * Passes ownership on by leaving -1 behind, so that a moved-from or released object closes nothing
 * later.
 */
#include "base/owned_fd.h"

#include <unistd.h>

#include <utility>

namespace brisdal {

OwnedFd& OwnedFd::operator=(OwnedFd&& other) noexcept {
  // Without this test a self-move would close the descriptor.
  if (this != &other) {
    Reset();
    fd_ = other.Release();
  }
  return *this;
}

int OwnedFd::Release() { return std::exchange(fd_, -1); }

void OwnedFd::Reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

}  // namespace brisdal
