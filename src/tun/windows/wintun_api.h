// WintunApi: the calls of the virtual-adapter library (wintun.dll) that the tunnel device
// makes, as a table of functions. Production fills it from the library loaded beside the
// executable (wintun_library.h); tests fill it with a fake adapter.
//
// Each entry behaves as the library's exported function of the same name, declared here
// from its published C interface: a null handle or packet means failure, and the reason
// is then in GetLastError (ReceivePacket: ERROR_NO_MORE_ITEMS when no packet is ready;
// AllocateSendPacket: ERROR_BUFFER_OVERFLOW when the ring is full; both
// ERROR_HANDLE_EOF once the session is ending).
//
// Thread-safety: as the library's: the session calls may be made from several threads,
// and nothing may use a session or adapter after EndSession or CloseAdapter.
// Ownership: the table does not own the handles it returns; whoever starts a session
// ends it, whoever creates or opens an adapter closes it.
#pragma once

#include <windows.h>

#include <ifdef.h>

#include <cstdint>
#include <functional>

namespace brisdal::tun {

// The library's opaque handles.
using WintunAdapterHandle = void*;
using WintunSessionHandle = void*;

// The session's ring capacity: 8 MiB, within the library's 128 KiB to 64 MiB.
inline constexpr DWORD kWintunRingCapacity = 0x800000;
// The largest packet the library carries.
inline constexpr size_t kWintunMaxPacketSize = 0xFFFF;
// The tunnel type every adapter is created with.
inline constexpr wchar_t kWintunTunnelType[] = L"Wintun";

// The library's diagnostic callback: level 0 information, 1 warning, 2 error; the time in
// 100 ns units since 1601; the message.
using WintunLoggerCallback = void (*)(int level, DWORD64 timestamp, const wchar_t* message);

struct WintunApi {
  std::function<WintunAdapterHandle(const wchar_t* name, const wchar_t* tunnel_type,
                                    const GUID* requested_guid)>
      CreateAdapter;
  std::function<WintunAdapterHandle(const wchar_t* name)> OpenAdapter;
  std::function<void(WintunAdapterHandle adapter)> CloseAdapter;
  std::function<void(WintunAdapterHandle adapter, NET_LUID* luid)> GetAdapterLUID;
  std::function<WintunSessionHandle(WintunAdapterHandle adapter, DWORD capacity)> StartSession;
  std::function<void(WintunSessionHandle session)> EndSession;
  // An event signalled when packets arrive; the session owns it.
  std::function<HANDLE(WintunSessionHandle session)> GetReadWaitEvent;
  std::function<BYTE*(WintunSessionHandle session, DWORD* size)> ReceivePacket;
  std::function<void(WintunSessionHandle session, const BYTE* packet)> ReleaseReceivePacket;
  std::function<BYTE*(WintunSessionHandle session, DWORD size)> AllocateSendPacket;
  std::function<void(WintunSessionHandle session, const BYTE* packet)> SendPacket;
  std::function<void(WintunLoggerCallback callback)> SetLogger;
};

}  // namespace brisdal::tun
