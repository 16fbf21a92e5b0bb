// The service control manager starts a service's process itself: services.exe is the
// parent. Asking the dispatcher instead would cost a console process (or, under Wine,
// about 10 s) before it fails.
#include <windows.h>
#include <tlhelp32.h>

#include <cwchar>
#include <optional>

#include "base/errorf.h"
#include "base/windows/owned_handle.h"
#include "base/windows/win_error.h"
#include "service/service_host.h"

namespace brisdal::service {
namespace {

// The process table entry of pid, from a snapshot.
std::optional<PROCESSENTRY32W> findProcess(HANDLE snapshot, DWORD pid) {
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = ::Process32FirstW(snapshot, &entry); more; more = ::Process32NextW(snapshot, &entry)) {
    if (entry.th32ProcessID == pid) return entry;
  }
  return std::nullopt;
}

}  // namespace

Result<bool> StartedAsService() {
  OwnedHandle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot.Valid()) return Fail(Errorf("process snapshot: %w", LastWinError()));
  const std::optional<PROCESSENTRY32W> self = findProcess(snapshot.Get(), ::GetCurrentProcessId());
  if (!self) return Fail(Errorf("process snapshot: this process is not listed"));
  const std::optional<PROCESSENTRY32W> parent = findProcess(snapshot.Get(), self->th32ParentProcessID);
  return parent && ::_wcsicmp(parent->szExeFile, L"services.exe") == 0;
}

}  // namespace brisdal::service
