#include "service/signals.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <thread>

#include "base/owned_fd.h"

namespace brisdal::service {
namespace {

sigset_t stopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

}  // namespace

struct SignalWatch::Impl {
  explicit Impl(std::function<void(int)> on_signal) : on_signal(std::move(on_signal)) {
    const sigset_t set = stopSignals();
    signals = OwnedFd(::signalfd(-1, &set, SFD_CLOEXEC));
    wake = OwnedFd(::eventfd(0, EFD_CLOEXEC));
    thread = std::thread([this] { run(); });
  }
  ~Impl() {
    const uint64_t one = 1;
    (void)!::write(wake.Get(), &one, sizeof one);
    thread.join();
  }
  void run();

  std::function<void(int)> on_signal;
  OwnedFd signals;  // signalfd for SIGINT and SIGTERM
  OwnedFd wake;     // eventfd the destructor signals
  std::thread thread;
};

void BlockStopSignals() {
  const sigset_t set = stopSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

SignalWatch::SignalWatch(std::function<void(int)> on_signal) : impl_(std::make_unique<Impl>(std::move(on_signal))) {}

SignalWatch::~SignalWatch() = default;

void SignalWatch::Impl::run() {
  for (;;) {
    pollfd fds[2] = {{signals.Get(), POLLIN, 0}, {wake.Get(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) return;
    signalfd_siginfo info{};
    if (::read(signals.Get(), &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
      on_signal(static_cast<int>(info.ssi_signo));
    }
  }
}

}  // namespace brisdal::service
