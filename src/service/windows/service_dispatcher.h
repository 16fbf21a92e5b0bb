// ServiceDispatcher: hands the process to the service control manager and runs one
// service body under it.
//
// Run calls the dispatcher, which calls the service's main on a thread of its own. That
// main registers the control handler, runs the body with the queue of control requests
// and a way to report its status, and once the body returns reports SERVICE_STOPPED with
// the body's result as the Win32 exit code (0 or 1). Run returns when the dispatcher
// does, after the service stopped, with that exit code.
//
// The control handler (HandleControl, called by the system on the dispatcher's thread)
// only queues what it is asked and answers at once; the body decides what a request
// means. A request that finds the queue full is refused (ERROR_SERVICE_CANNOT_ACCEPT_CTRL)
// rather than lost unseen. Every status report carries the next check point while the
// service is pending and none once it runs or stopped.
//
// Errors: the dispatcher's, such as 1063 (ERROR_FAILED_SERVICE_CONTROLLER_CONNECT) when
// the process was not started by the service control manager (under Wine that answer
// takes about 10 s, so a console process must not ask); the handler's registration.
// Thread-safety: one dispatcher per process; Run is called once.
#pragma once

#include <windows.h>
#include <winsvc.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "base/chan.h"
#include "base/error.h"
#include "service/windows/scm_api.h"

namespace brisdal::service {

// One control request: the control code and, for a power or device event, its type.
struct ControlRequest {
  DWORD Control = 0;
  DWORD EventType = 0;
};

// Reports the service's state to the service control manager: the state, the controls
// accepted (running only), the time to wait for the next report (pending only) and,
// with SERVICE_STOPPED, the exit code.
class StatusReporter {
 public:
  StatusReporter(const ScmApi& scm, SERVICE_STATUS_HANDLE handle) : scm_(scm), handle_(handle) {}

  void Report(DWORD state, DWORD accepted = 0, DWORD wait_hint_ms = 0, DWORD exit_code = NO_ERROR);
  // The last report again, as INTERROGATE asks.
  void ReportAgain();
  // The last report again with the next check point, while it is a pending one: the
  // service is still at the start or the stop it reported. Nothing once it runs or stopped.
  void Progress();

 private:
  const ScmApi& scm_;
  SERVICE_STATUS_HANDLE handle_;
  std::mutex mu_;  // the control loop and a PendingProgress report at once
  SERVICE_STATUS last_{};
  DWORD check_point_ = 0;
};

// While it lives, reports Progress every interval from a thread of its own, for at most
// limit: a start's journal recovery and a stop's restore of the network run system
// programs (PowerShell can take seconds to start), each bounded by its time limit, and the
// service control manager must see the check point move rather than judge the service
// hung. A step still running after limit is hung: the reports stop, and the manager's
// wait hint runs out. The destructor stops and joins the thread.
class PendingProgress {
 public:
  PendingProgress(StatusReporter& status, std::chrono::milliseconds interval,
                  std::chrono::milliseconds limit);
  ~PendingProgress();
  PendingProgress(const PendingProgress&) = delete;
  PendingProgress& operator=(const PendingProgress&) = delete;

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread ticker_;  // started last
};

using ServiceBody = std::function<int(Chan<ControlRequest>& requests, StatusReporter& status)>;

class ServiceDispatcher {
 public:
  ServiceDispatcher(std::string name, ServiceBody body, ScmApi scm = SystemScm());
  ServiceDispatcher(const ServiceDispatcher&) = delete;
  ServiceDispatcher& operator=(const ServiceDispatcher&) = delete;

  Result<int> Run();

  // The handler the system calls with each control request; context is the dispatcher.
  static DWORD WINAPI HandleControl(DWORD control, DWORD event_type, LPVOID event_data, LPVOID context);

  // The service's main as the dispatcher calls it; public for tests that play the
  // dispatcher.
  void ServiceMain();

 private:
  const std::wstring name_;
  const ServiceBody body_;
  const ScmApi scm_;
  Chan<ControlRequest> requests_{16};
  std::atomic<int> exit_code_{1};  // set by ServiceMain
  Error main_error_;               // set by ServiceMain before the dispatcher returns
};

}  // namespace brisdal::service
