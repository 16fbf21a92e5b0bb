#include "service/linux/power_watch.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "base/errno_text.h"
#include "diag/log.h"

namespace brisdal::service {
namespace {

int onPrepareForSleep(sd_bus_message* m, void* userdata, sd_bus_error*) {
  int going_to_sleep = 0;
  // logind sends true before the sleep and false after it; just the false one, 0 here, calls back.
  if (sd_bus_message_read(m, "b", &going_to_sleep) >= 0 && !going_to_sleep) {
    (*static_cast<std::function<void()>*>(userdata))();
  }
  return 0;
}

// How long poll may wait for the bus: its next timeout, if it has one.
int pollTimeoutMs(sd_bus* bus) {
  uint64_t until_us = 0;
  if (sd_bus_get_timeout(bus, &until_us) < 0 || until_us == UINT64_MAX) return -1;
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  const uint64_t now_us = static_cast<uint64_t>(now.tv_sec) * 1000000 + static_cast<uint64_t>(now.tv_nsec) / 1000;
  // The bus gives an absolute monotonic time. The rest is rounded up: 1500 us left gives 2 ms,
  // whereas rounding down would wake poll too early.
  return until_us <= now_us ? 0 : static_cast<int>((until_us - now_us + 999) / 1000);
}

}  // namespace

PowerWatch::PowerWatch(std::function<void()> on_resume) : on_resume_(std::move(on_resume)) {
  int r = sd_bus_open_system(&bus_);
  if (r >= 0) {
    r = sd_bus_match_signal(bus_, &slot_, "org.freedesktop.login1", "/org/freedesktop/login1",
                            "org.freedesktop.login1.Manager", "PrepareForSleep", onPrepareForSleep, &on_resume_);
  }
  if (r < 0) {
    diag::Warn("SERVICE", "power_watch_unavailable", ErrnoText(-r));
    bus_ = sd_bus_flush_close_unref(bus_);
    return;
  }
  wake_ = OwnedFd(::eventfd(0, EFD_CLOEXEC));
  thread_ = std::thread([this] { run(); });
}

PowerWatch::~PowerWatch() {
  if (thread_.joinable()) {
    const uint64_t one = 1;
    (void)!::write(wake_.Get(), &one, sizeof one);
    thread_.join();
  }
  sd_bus_slot_unref(slot_);
  sd_bus_flush_close_unref(bus_);
}

void PowerWatch::run() {
  for (;;) {
    // poll sees only the socket, so messages already queued inside sd-bus must be handled before
    // sleeping.
    while (sd_bus_process(bus_, nullptr) > 0) {
    }
    const int events = sd_bus_get_events(bus_);
    if (events < 0) return;  // the bus connection is gone
    pollfd fds[2] = {{sd_bus_get_fd(bus_), static_cast<short>(events), 0}, {wake_.Get(), POLLIN, 0}};
    if (::poll(fds, 2, pollTimeoutMs(bus_)) < 0 && errno != EINTR) return;
    if (fds[1].revents != 0) return;
  }
}

}  // namespace brisdal::service
