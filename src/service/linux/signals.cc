/*
 * Turns SIGINT and SIGTERM into calls on an ordinary thread. BlockStopSignals keeps them pending
 * so that SignalWatch can read them from a signalfd. The destructor ends the thread by writing to
 * an eventfd that run polls beside the signalfd.
 */
#include "service/signals.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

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

void BlockStopSignals() {
  const sigset_t set = stopSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

SignalWatch::SignalWatch(std::function<void(int)> on_signal) : on_signal_(std::move(on_signal)) {
  const sigset_t set = stopSignals();
  signals_ = OwnedFd(::signalfd(-1, &set, SFD_CLOEXEC));
  wake_ = OwnedFd(::eventfd(0, EFD_CLOEXEC));
  thread_ = std::thread([this] { run(); });
}

SignalWatch::~SignalWatch() {
  const uint64_t one = 1;
  (void)!::write(wake_.Get(), &one, sizeof one);
  thread_.join();
}

void SignalWatch::run() {
  for (;;) {
    pollfd fds[2] = {{signals_.Get(), POLLIN, 0}, {wake_.Get(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // The wake-up is checked first, so a signal still pending at destruction is left unread. Past
    // this line signals_ is what became ready, so the read does not block.
    if (fds[1].revents != 0) return;
    signalfd_siginfo info{};
    if (::read(signals_.Get(), &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
      on_signal_(static_cast<int>(info.ssi_signo));
    }
  }
}

}  // namespace brisdal::service
