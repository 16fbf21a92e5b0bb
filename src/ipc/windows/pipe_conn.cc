#include "ipc/windows/pipe_conn.h"

#include <algorithm>
#include <limits>

#include "base/errorf.h"
#include "base/windows/win_error.h"
#include "ipc/windows/client_user.h"
#include "ipc/windows/overlapped_wait.h"

namespace brisdal::ipc {
namespace {

DWORD chunk(size_t size) { return static_cast<DWORD>(std::min<size_t>(size, std::numeric_limits<DWORD>::max())); }

}  // namespace

Result<OwnedHandle> MakeEvent() {
  OwnedHandle event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!event.Valid()) return Fail(Errorf("CreateEvent: %w", LastWinError()));
  return event;
}

Result<std::unique_ptr<ControlConn>> PipeConn::Make(OwnedHandle pipe, End end) {
  Result<OwnedHandle> read_done = MakeEvent();
  Result<OwnedHandle> write_done = MakeEvent();
  Result<OwnedHandle> shut = MakeEvent();
  for (const Result<OwnedHandle>* event : {&read_done, &write_done, &shut}) {
    if (!*event) return Fail(event->error());
  }
  auto conn = std::unique_ptr<PipeConn>(
      new PipeConn(std::move(pipe), end, std::move(*read_done), std::move(*write_done), std::move(*shut)));
  if (end == End::kService) conn->peer_ = PipeClientUser(conn->pipe_.Get());
  return std::unique_ptr<ControlConn>(std::move(conn));
}

PipeConn::PipeConn(OwnedHandle pipe, End end, OwnedHandle read_done, OwnedHandle write_done, OwnedHandle shut)
    : pipe_(std::move(pipe)),
      end_(end),
      read_done_(std::move(read_done)),
      write_done_(std::move(write_done)),
      shut_(std::move(shut)) {}

Result<size_t> PipeConn::Read(std::span<uint8_t> buf) {
  for (;;) {
    if (shut_down_.load()) return size_t{0};
    OVERLAPPED ov{};
    ov.hEvent = read_done_.Get();
    const BOOL started = ::ReadFile(pipe_.Get(), buf.data(), chunk(buf.size()), nullptr, &ov);
    const OverlappedResult r = FinishOverlapped(pipe_.Get(), ov, started, shut_.Get());
    if (r.stopped || shut_down_.load()) return size_t{0};
    // The peer closing its end is the end of the stream, not a failure.
    if (r.error == ERROR_BROKEN_PIPE || r.error == ERROR_PIPE_NOT_CONNECTED) return size_t{0};
    if (r.error != ERROR_SUCCESS) return Fail(Errorf("read: %w", MakeWinError(r.error)));
    // A peer's empty write completes a read with nothing; only a closed pipe ends it.
    if (r.bytes > 0 || buf.empty()) return size_t{r.bytes};
  }
}

Error PipeConn::Write(std::string_view data) {
  while (!data.empty()) {
    if (shut_down_.load()) return Errorf("write: %w", MakeWinError(ERROR_BROKEN_PIPE));
    OVERLAPPED ov{};
    ov.hEvent = write_done_.Get();
    const BOOL started = ::WriteFile(pipe_.Get(), data.data(), chunk(data.size()), nullptr, &ov);
    const OverlappedResult r = FinishOverlapped(pipe_.Get(), ov, started, shut_.Get());
    if (r.stopped) return Errorf("write: %w", MakeWinError(ERROR_BROKEN_PIPE));
    if (r.error != ERROR_SUCCESS) return Errorf("write: %w", MakeWinError(r.error));
    data.remove_prefix(r.bytes);
  }
  return Error();
}

void PipeConn::Shutdown() {
  if (shut_down_.exchange(true)) return;
  ::SetEvent(shut_.Get());
  if (end_ == End::kService) ::DisconnectNamedPipe(pipe_.Get());
}

}  // namespace brisdal::ipc
