// PowerWatch: tells the service when the machine has resumed from sleep, from logind's
// PrepareForSleep(false) signal on the system bus. Without a system bus (a container, a
// minimal system) it logs WARN "SERVICE" "power_watch_unavailable" and reports nothing.
//
// Thread-safety: on_resume runs on the watch's own thread, which the destructor joins.
#pragma once

#include <functional>
#include <thread>

#include "base/owned_fd.h"

struct sd_bus;
struct sd_bus_slot;

namespace brisdal::service {

class PowerWatch {
 public:
  explicit PowerWatch(std::function<void()> on_resume);
  PowerWatch(const PowerWatch&) = delete;
  PowerWatch& operator=(const PowerWatch&) = delete;
  ~PowerWatch();

 private:
  void run();

  std::function<void()> on_resume_;
  sd_bus* bus_ = nullptr;
  sd_bus_slot* slot_ = nullptr;
  OwnedFd wake_;  // eventfd the destructor signals
  std::thread thread_;
};

}  // namespace brisdal::service
