#include "service/windows/service_dispatcher.h"

#include <mutex>

#include "base/errorf.h"
#include "base/windows/wide.h"
#include "base/windows/win_error.h"

namespace brisdal::service {
namespace {

// The dispatcher calls the service's main without a context of ours: the one dispatcher
// of the process is found here.
std::mutex g_mu;
ServiceDispatcher* g_dispatcher = nullptr;

void WINAPI serviceMainEntry(DWORD, LPWSTR*) {
  ServiceDispatcher* dispatcher = nullptr;
  {
    std::lock_guard lock(g_mu);
    dispatcher = g_dispatcher;
  }
  if (dispatcher != nullptr) dispatcher->ServiceMain();
}

bool pending(DWORD state) {
  return state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING || state == SERVICE_CONTINUE_PENDING ||
         state == SERVICE_PAUSE_PENDING;
}

}  // namespace

void StatusReporter::Report(DWORD state, DWORD accepted, DWORD wait_hint_ms, DWORD exit_code) {
  std::lock_guard lock(mu_);
  last_ = SERVICE_STATUS{};
  last_.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  last_.dwCurrentState = state;
  last_.dwControlsAccepted = accepted;
  last_.dwWin32ExitCode = exit_code;
  last_.dwCheckPoint = pending(state) ? ++check_point_ : 0;
  last_.dwWaitHint = wait_hint_ms;
  (void)scm_.SetServiceStatus(handle_, &last_);  // nothing better to do when the manager is gone
}

void StatusReporter::ReportAgain() {
  std::lock_guard lock(mu_);
  (void)scm_.SetServiceStatus(handle_, &last_);
}

void StatusReporter::Progress() {
  std::lock_guard lock(mu_);
  if (!pending(last_.dwCurrentState)) return;
  last_.dwCheckPoint = ++check_point_;
  (void)scm_.SetServiceStatus(handle_, &last_);
}

PendingProgress::PendingProgress(StatusReporter& status, std::chrono::milliseconds interval,
                                 std::chrono::milliseconds limit)
    : ticker_([this, &status, interval, limit] {
        const auto until = std::chrono::steady_clock::now() + limit;
        std::unique_lock lock(mu_);
        while (!cv_.wait_for(lock, interval, [this] { return done_; })) {
          if (std::chrono::steady_clock::now() >= until) return;
          status.Progress();
        }
      }) {}

PendingProgress::~PendingProgress() {
  {
    std::lock_guard lock(mu_);
    done_ = true;
  }
  cv_.notify_all();
  ticker_.join();
}

ServiceDispatcher::ServiceDispatcher(std::string name, ServiceBody body, ScmApi scm)
    : name_(Widen(name)), body_(std::move(body)), scm_(std::move(scm)) {}

Result<int> ServiceDispatcher::Run() {
  {
    std::lock_guard lock(g_mu);
    g_dispatcher = this;
  }
  std::wstring name = name_;
  const SERVICE_TABLE_ENTRYW table[] = {{name.data(), serviceMainEntry}, {nullptr, nullptr}};
  const bool dispatched = scm_.StartServiceCtrlDispatcherW(table);
  const DWORD code = dispatched ? ERROR_SUCCESS : ::GetLastError();
  {
    std::lock_guard lock(g_mu);
    g_dispatcher = nullptr;
  }
  if (!dispatched) return Fail(MakeWinError(code));
  if (main_error_) return Fail(main_error_);
  return exit_code_.load();
}

void ServiceDispatcher::ServiceMain() {
  const SERVICE_STATUS_HANDLE handle = scm_.RegisterServiceCtrlHandlerExW(name_.c_str(), HandleControl, this);
  if (handle == nullptr) {
    main_error_ = Errorf("register service control handler: %w", LastWinError());
    return;
  }
  StatusReporter status(scm_, handle);
  const int code = body_(requests_, status);
  exit_code_ = code;
  status.Report(SERVICE_STOPPED, 0, 0, static_cast<DWORD>(code));
}

DWORD WINAPI ServiceDispatcher::HandleControl(DWORD control, DWORD event_type, LPVOID, LPVOID context) {
  auto* dispatcher = static_cast<ServiceDispatcher*>(context);
  if (!dispatcher->requests_.TrySend(ControlRequest{.Control = control, .EventType = event_type})) {
    return ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
  }
  return NO_ERROR;
}

}  // namespace brisdal::service
