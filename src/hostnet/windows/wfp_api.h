// WfpApi: the calls of the Windows Filtering Platform's management API (fwpuclnt.dll)
// that the block and the tunnel guard make, as a table of functions. SystemWfp() fills it
// with the system's own; tests fill it with a fake of the base filtering engine, since
// Wine implements none of them (its FwpmEngineOpen0 answers RPC_S_CANNOT_SUPPORT, and the
// transaction calls abort the process).
//
// Each entry has the signature of the call it stands for and returns that call's result
// code (ERROR_SUCCESS, else a Win32 or FWP_E_* code).
//
// Thread-safety: the system's calls may be made from any number of threads, each on an
// engine handle of its own; a fake documents its own.
#pragma once

#include <functional>

#include "hostnet/windows/wfp_ids.h"

namespace brisdal::hostnet {

struct WfpApi {
  std::function<DWORD(const wchar_t* server, UINT32 authn_service, SEC_WINNT_AUTH_IDENTITY_W* auth,
                      const FWPM_SESSION0* session, HANDLE* engine)>
      FwpmEngineOpen0;
  std::function<DWORD(HANDLE engine)> FwpmEngineClose0;
  std::function<DWORD(HANDLE engine, UINT32 flags)> FwpmTransactionBegin0;
  std::function<DWORD(HANDLE engine)> FwpmTransactionCommit0;
  std::function<DWORD(HANDLE engine)> FwpmTransactionAbort0;
  std::function<DWORD(HANDLE engine, const FWPM_PROVIDER0* provider, PSECURITY_DESCRIPTOR sd)>
      FwpmProviderAdd0;
  std::function<DWORD(HANDLE engine, const GUID* key)> FwpmProviderDeleteByKey0;
  std::function<DWORD(HANDLE engine, const FWPM_SUBLAYER0* sublayer, PSECURITY_DESCRIPTOR sd)>
      FwpmSubLayerAdd0;
  std::function<DWORD(HANDLE engine, const GUID* key)> FwpmSubLayerDeleteByKey0;
  std::function<DWORD(HANDLE engine, const FWPM_FILTER0* filter, PSECURITY_DESCRIPTOR sd,
                      UINT64* id)>
      FwpmFilterAdd0;
  std::function<DWORD(HANDLE engine, const GUID* key)> FwpmFilterDeleteByKey0;
  std::function<DWORD(HANDLE engine, const GUID* key, FWPM_FILTER0** filter)> FwpmFilterGetByKey0;
  std::function<void(void** memory)> FwpmFreeMemory0;
};

// The table of the system's calls.
WfpApi SystemWfp();

}  // namespace brisdal::hostnet
