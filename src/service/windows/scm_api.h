// ScmApi: the service control manager's calls the service dispatcher makes, as a table
// of functions. SystemScm() fills it with the system's own; tests fill it with fakes, so
// that the status reports and the control handling can be checked without starting a
// service (under Wine the real dispatcher is tried by its own test).
//
// Each entry has the signature of the call it stands for and its failure convention
// (FALSE or a null handle, with the thread's last error set).
//
// Thread-safety: the system's calls may be made from any thread.
#pragma once

#include <windows.h>
#include <winsvc.h>

#include <functional>

namespace brisdal::service {

struct ScmApi {
  std::function<BOOL(const SERVICE_TABLE_ENTRYW* table)> StartServiceCtrlDispatcherW;
  std::function<SERVICE_STATUS_HANDLE(LPCWSTR name, LPHANDLER_FUNCTION_EX handler, LPVOID context)>
      RegisterServiceCtrlHandlerExW;
  std::function<BOOL(SERVICE_STATUS_HANDLE handle, LPSERVICE_STATUS status)> SetServiceStatus;
};

ScmApi SystemScm();

}  // namespace brisdal::service
