// FakeWintun: the virtual-adapter library in memory, behind the same table of calls as
// the real one, so that WintunDevice runs against it unchanged. Adapters have names and
// LUIDs; a session has an inbound ring (packets the host sends into the adapter, which
// the device receives) and records what the device sends. Failures are set per call.
//
// It also checks how it is used: any call on an ended session or a closed adapter, a
// release of a packet not handed out or released twice, is recorded as a violation, as
// on the real library it would touch freed memory.
//
// Thread-safety: every member may be called from any thread. Ownership: the table
// returned by Api() shares the fake, so devices opened through it may outlive the test's
// own reference.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "tun/windows/wintun_api.h"

namespace brisdal::tun::testutil {

class FakeWintun : public std::enable_shared_from_this<FakeWintun> {
 public:
  ~FakeWintun();
  std::shared_ptr<const WintunApi> Api();

  // An adapter left by an earlier process: creating one of that name fails, opening works.
  uint64_t AddExistingAdapter(const std::wstring& name);
  // Creating fails with code; opening fails unless the adapter exists.
  void FailCreate(DWORD code);
  void FailStartSession(DWORD code);
  // Every allocation of send space fails with code (0: none).
  void FailAllocate(DWORD code);
  // Once the inbound ring is empty, receiving fails with code: the session became unusable.
  void FailReceive(DWORD code);

  // The host sends packet into the adapter of the latest session; dropped once it ended.
  void Deliver(Bytes packet);
  // Waits (at most 10 s) until the device has taken and released count packets in all.
  bool WaitUntilTaken(size_t count);

  struct Stats {
    std::wstring created_name;  // of the last CreateAdapter
    std::wstring tunnel_type;
    DWORD capacity = 0;  // of the last StartSession
    size_t open_adapters = 0;
    size_t live_sessions = 0;
    size_t sessions_ended = 0;
    size_t adapters_closed = 0;
    size_t taken = 0;        // received and released
    size_t outstanding = 0;  // received, not yet released
    size_t allocations = 0;
    std::vector<Bytes> sent;
    std::vector<std::string> violations;
  };
  Stats Snapshot() const;

 private:
  struct Adapter {
    std::wstring name;
    uint64_t luid = 0;
    bool open = false;
  };
  struct Session {
    HANDLE read_wait = nullptr;
    bool ended = false;
    std::deque<Bytes> inbound;
    std::list<Bytes> handed_out;  // received packets not yet released
    std::list<Bytes> allocated;   // send space not yet sent
  };

  WintunAdapterHandle createAdapter(const wchar_t* name, const wchar_t* type);
  WintunAdapterHandle openAdapter(const wchar_t* name);
  void closeAdapter(WintunAdapterHandle handle);
  void getAdapterLUID(WintunAdapterHandle handle, NET_LUID* luid);
  WintunSessionHandle startSession(WintunAdapterHandle handle, DWORD capacity);
  void endSession(WintunSessionHandle handle);
  HANDLE getReadWaitEvent(WintunSessionHandle handle);
  BYTE* receivePacket(WintunSessionHandle handle, DWORD* size);
  void releaseReceivePacket(WintunSessionHandle handle, const BYTE* packet);
  BYTE* allocateSendPacket(WintunSessionHandle handle, DWORD size);
  void sendPacket(WintunSessionHandle handle, const BYTE* packet);

  // The adapter or session behind handle; records a violation when it is gone. mu_ held.
  Adapter* liveAdapterLocked(WintunAdapterHandle handle, const char* call);
  Session* liveSessionLocked(WintunSessionHandle handle, const char* call);
  Adapter* newAdapterLocked(const std::wstring& name);

  mutable std::mutex mu_;
  std::condition_variable taken_cv_;
  // Never freed before the fake, so that a stale handle can be recognised.
  std::vector<std::unique_ptr<Adapter>> adapters_;
  std::vector<std::unique_ptr<Session>> sessions_;
  DWORD create_error_ = 0;
  DWORD start_error_ = 0;
  DWORD allocate_error_ = 0;
  DWORD receive_error_ = 0;
  Stats stats_;
};

}  // namespace brisdal::tun::testutil
