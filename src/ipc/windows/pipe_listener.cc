#include "ipc/windows/pipe_listener.h"

#include <sddl.h>

#include <algorithm>
#include <mutex>

#include "base/errorf.h"
#include "base/windows/owned_handle.h"
#include "base/windows/wide.h"
#include "base/windows/win_error.h"
#include "diag/log.h"
#include "ipc/windows/local_memory.h"
#include "ipc/windows/overlapped_wait.h"
#include "ipc/windows/pipe_conn.h"

namespace brisdal::ipc {
namespace {

const Error kErrClientLeft = Error::New("ipc: pipe client left before it was seen");

using Descriptor = LocalMemory<void>;

class PipeListener final : public ControlListener {
 public:
  PipeListener(std::wstring name, Descriptor descriptor, CreatePipeFunc create, OwnedHandle closed,
               OwnedHandle connected)
      : name_(std::move(name)),
        descriptor_(std::move(descriptor)),
        create_(std::move(create)),
        closed_(std::move(closed)),
        connected_(std::move(connected)) {}

  // The first instance, which claims the name.
  Error Start() {
    Result<OwnedHandle> first = makeInstance(FILE_FLAG_FIRST_PIPE_INSTANCE);
    if (!first) return first.error();
    std::lock_guard<std::mutex> lock(mu_);
    idle_ = std::move(*first);
    return Error();
  }

  Result<std::unique_ptr<ControlConn>> Accept() override {
    DWORD backoff_ms = 0;  // while the system is out of handles or memory
    for (;;) {
      if (backoff_ms > 0 && ::WaitForSingleObject(closed_.Get(), backoff_ms) == WAIT_OBJECT_0) {
        return Fail(kErrListenerClosed);
      }
      Result<OwnedHandle> instance = takeIdle();
      Error err = instance ? Error() : instance.error();
      if (!err) err = connect(*instance);
      if (Is(err, kErrClientLeft)) continue;
      if (err && outOfResources(WinErrorCode(err))) {
        // Waited out, so that a short shortage does not end the service.
        if (backoff_ms == 0) diag::Warn("IPC", "accept_failed", err.Text() + ", retrying");
        backoff_ms = std::clamp<DWORD>(backoff_ms * 2, kFirstBackoffMs, kMaxBackoffMs);
        continue;
      }
      if (err) return Fail(err);
      prepareIdle();
      return PipeConn::Make(std::move(*instance), PipeConn::End::kService);
    }
  }

  static constexpr DWORD kFirstBackoffMs = 10;
  static constexpr DWORD kMaxBackoffMs = 1000;

  static bool outOfResources(uint32_t code) {
    return code == ERROR_NOT_ENOUGH_MEMORY || code == ERROR_OUTOFMEMORY || code == ERROR_NO_SYSTEM_RESOURCES ||
           code == ERROR_NONPAGED_SYSTEM_RESOURCES || code == ERROR_PAGED_SYSTEM_RESOURCES ||
           code == ERROR_COMMITMENT_LIMIT || code == ERROR_TOO_MANY_OPEN_FILES;
  }

  // Waits for a client on instance. kErrClientLeft: one came and went before it was
  // seen, and its instance goes with it.
  Error connect(const OwnedHandle& instance) {
    OVERLAPPED ov{};
    ov.hEvent = connected_.Get();
    const BOOL started = ::ConnectNamedPipe(instance.Get(), &ov);
    const OverlappedResult r = FinishOverlapped(instance.Get(), ov, started, closed_.Get());
    if (r.stopped) return kErrListenerClosed;
    if (r.error == ERROR_NO_DATA) return kErrClientLeft;
    if (r.error != ERROR_SUCCESS && r.error != ERROR_PIPE_CONNECTED) {
      return Errorf("ConnectNamedPipe: %w", MakeWinError(r.error));
    }
    return Error();
  }

  void Close() override {
    {
      std::lock_guard<std::mutex> lock(mu_);
      closed_flag_ = true;
      idle_.Reset();  // no client can reach the listener from now on
    }
    ::SetEvent(closed_.Get());
  }

 private:
  Result<OwnedHandle> makeInstance(DWORD first_flag) {
    SECURITY_ATTRIBUTES security{sizeof security, descriptor_.get(), FALSE};
    const HANDLE pipe = create_(name_.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | first_flag,
                                PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                                PIPE_UNLIMITED_INSTANCES, kPipeBufferSize, kPipeBufferSize, 0, &security);
    if (pipe == INVALID_HANDLE_VALUE) return Fail(Errorf("CreateNamedPipe %s: %w", Narrow(name_), LastWinError()));
    return OwnedHandle(pipe);
  }

  // The instance a client may already have connected to, or a new one.
  Result<OwnedHandle> takeIdle() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (closed_flag_) return Fail(kErrListenerClosed);
      if (idle_.Valid()) return std::move(idle_);
    }
    return makeInstance(0);
  }

  // Best effort: when it fails, the next Accept makes the instance and reports why not.
  void prepareIdle() {
    Result<OwnedHandle> next = makeInstance(0);
    std::lock_guard<std::mutex> lock(mu_);
    if (next && !closed_flag_) idle_ = std::move(*next);
  }

  const std::wstring name_;
  const Descriptor descriptor_;
  const CreatePipeFunc create_;
  const OwnedHandle closed_;     // set by Close, never reset
  const OwnedHandle connected_;  // Accept's OVERLAPPED event
  std::mutex mu_;
  bool closed_flag_ = false;  // guarded by mu_
  OwnedHandle idle_;          // guarded by mu_: the instance waiting for the next Accept
};

}  // namespace

CreatePipeFunc SystemCreatePipe() { return ::CreateNamedPipeW; }

Result<std::unique_ptr<ControlListener>> ListenPipe(const std::wstring& name, const std::wstring& sddl,
                                                    CreatePipeFunc create) {
  PSECURITY_DESCRIPTOR converted = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &converted,
                                                              nullptr)) {
    return Fail(Errorf("SDDL: %w", LastWinError()));
  }
  Descriptor descriptor(converted);
  Result<OwnedHandle> closed = MakeEvent();
  if (!closed) return Fail(closed.error());
  Result<OwnedHandle> connected = MakeEvent();
  if (!connected) return Fail(connected.error());
  auto listener = std::make_unique<PipeListener>(name, std::move(descriptor), std::move(create),
                                                 std::move(*closed), std::move(*connected));
  if (Error err = listener->Start()) return Fail(err);
  return std::unique_ptr<ControlListener>(std::move(listener));
}

}  // namespace brisdal::ipc
