#include "service/signals.h"

#include <windows.h>

#include <condition_variable>
#include <mutex>

#include "service/windows/console_events.h"

namespace brisdal::service {

struct SignalWatch::Impl {
  std::function<void(int)> on_signal;
};

namespace {

// The one active watch: the console handler is process-wide. Held while a stop request
// is delivered, so that a watch is never released while its callback runs.
std::mutex g_mu;
std::condition_variable g_released;
const std::function<void(int)>* g_watch = nullptr;  // the active watch's callback

bool endsTheProcess(DWORD event) {
  return event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT;
}

}  // namespace

BOOL WINAPI OnConsoleEvent(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && !endsTheProcess(event)) return FALSE;
  std::unique_lock lock(g_mu);
  const std::function<void(int)>* const watch = g_watch;
  if (watch == nullptr) return FALSE;
  (*watch)(static_cast<int>(event));
  if (endsTheProcess(event)) g_released.wait(lock, [watch] { return g_watch != watch; });
  return TRUE;
}

void BlockStopSignals() {}

SignalWatch::SignalWatch(std::function<void(int)> on_signal) : impl_(std::make_unique<Impl>()) {
  impl_->on_signal = std::move(on_signal);
  std::lock_guard lock(g_mu);
  g_watch = &impl_->on_signal;
  ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

SignalWatch::~SignalWatch() {
  ::SetConsoleCtrlHandler(OnConsoleEvent, FALSE);
  std::lock_guard lock(g_mu);
  if (g_watch == &impl_->on_signal) g_watch = nullptr;
  g_released.notify_all();
}

}  // namespace brisdal::service
