#include "tun/windows/wintun_device.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "base/errorf.h"
#include "base/select.h"
#include "base/windows/wide.h"
#include "base/windows/win_error.h"
#include "tun/windows/wintun_library.h"

namespace brisdal::tun {
namespace {

// The adapter named name, created afresh or, when that fails (one of that name is left
// from an earlier process), opened. The creation error is the one reported.
Result<WintunAdapterHandle> createOrOpenAdapter(const WintunApi& api, const std::string& name) {
  const std::wstring alias = Widen(name);
  const WintunAdapterHandle created = api.CreateAdapter(alias.c_str(), kWintunTunnelType, nullptr);
  if (created != nullptr) return created;
  const Error create_err = LastWinError();
  const WintunAdapterHandle opened = api.OpenAdapter(alias.c_str());
  if (opened != nullptr) return opened;
  return Fail(Errorf("%w: CreateAdapter: %v", kErrWintunNotLinked, create_err));
}

}  // namespace

Result<std::shared_ptr<WintunDevice>> WintunDevice::Open(const Context& ctx, const Config& config) {
  if (Error err = ctx.Err()) return Fail(err);
  Result<std::shared_ptr<const WintunApi>> api = preloadWintunBesideExecutable();
  if (!api) return Fail(api.error());
  return OpenWith(ctx, config, std::move(*api));
}

Result<std::shared_ptr<WintunDevice>> WintunDevice::OpenWith(const Context& ctx,
                                                             const Config& config,
                                                             std::shared_ptr<const WintunApi> api) {
  if (Error err = ctx.Err()) return Fail(err);
  const std::string name = config.Name.empty() ? kDefaultName : config.Name;
  Result<WintunAdapterHandle> adapter = createOrOpenAdapter(*api, name);
  if (!adapter) return Fail(adapter.error());
  const WintunSessionHandle session = api->StartSession(*adapter, kWintunRingCapacity);
  if (session == nullptr) {
    const Error cause = LastWinError();
    api->CloseAdapter(*adapter);
    return Fail(Errorf("wintun: StartSession: %w", cause));
  }
  // Manual reset: once Close sets it, every later wait of the receive thread returns.
  const HANDLE stop_event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (stop_event == nullptr) {
    const Error cause = LastWinError();
    api->EndSession(session);
    api->CloseAdapter(*adapter);
    return Fail(Errorf("wintun: CreateEvent: %w", cause));
  }
  NET_LUID luid{};
  api->GetAdapterLUID(*adapter, &luid);
  const int mtu = config.MTU < 1 ? kDefaultMTU : config.MTU;
  return std::shared_ptr<WintunDevice>(
      new WintunDevice(std::move(api), *adapter, session, stop_event, name, mtu, luid.Value));
}

WintunDevice::WintunDevice(std::shared_ptr<const WintunApi> api, WintunAdapterHandle adapter,
                           WintunSessionHandle session, HANDLE stop_event, std::string name,
                           int mtu, uint64_t luid)
    : api_(std::move(api)),
      adapter_(adapter),
      name_(std::move(name)),
      mtu_(mtu),
      luid_(luid),
      read_wait_(api_->GetReadWaitEvent(session)),
      stop_event_(stop_event),
      session_(session) {
  receiver_ = std::thread([this] { receiveLoop(); });
}

WintunDevice::~WintunDevice() {
  (void)Close();
  ::CloseHandle(stop_event_);
}

void WintunDevice::receiveLoop() {
  const HANDLE wakes[2] = {stop_event_, read_wait_};
  for (;;) {
    WintunSessionHandle session;
    {
      std::lock_guard lock(mu_);
      if (closed_) return;
      session = session_;
    }
    Result<bool> received = receiveOne(session);
    if (!received) {
      err_ch_.TrySend(received.error());
      return;
    }
    if (*received) continue;
    if (::WaitForMultipleObjects(2, wakes, FALSE, INFINITE) == WAIT_FAILED) {
      err_ch_.TrySend(Errorf("wintun: wait for packets: %w", LastWinError()));
      return;
    }
  }
}

// The ring space is given back before the packet is queued, so that a slow reader never
// holds it; a packet the full queue cannot take is dropped.
Result<bool> WintunDevice::receiveOne(WintunSessionHandle session) {
  DWORD size = 0;
  BYTE* packet = api_->ReceivePacket(session, &size);
  if (packet == nullptr) {
    const DWORD code = ::GetLastError();
    if (code == ERROR_NO_MORE_ITEMS) return false;
    return Fail(Errorf("wintun: ReceivePacket: %w", MakeWinError(code)));
  }
  Bytes copy(packet, packet + size);
  api_->ReleaseReceivePacket(session, packet);
  if (!read_ch_.TrySend(std::move(copy))) dropped_.fetch_add(1);
  return true;
}

size_t WintunDevice::takeUnread(std::span<uint8_t> buffer) {
  const size_t n = std::min(buffer.size(), rbuf_.size() - rbuf_offset_);
  std::copy_n(rbuf_.begin() + static_cast<ptrdiff_t>(rbuf_offset_), n, buffer.begin());
  rbuf_offset_ += n;
  return n;
}

// Queued packets come before the receive thread's error; a closed queue (after Close,
// once drained) gives kEOF.
Result<size_t> WintunDevice::Read(std::span<uint8_t> buffer) {
  if (rbuf_offset_ < rbuf_.size()) return takeUnread(buffer);
  Result<size_t> result = 0;
  Result<size_t> chosen = Select(
      Context(),
      Recv(&read_ch_,
           [&](std::optional<Bytes> packet) {
             if (!packet) {
               result = Fail(kEOF);
               return;
             }
             rbuf_ = std::move(*packet);
             rbuf_offset_ = 0;
             result = takeUnread(buffer);
           }),
      Recv(&err_ch_, [&](std::optional<Error> err) { result = Fail(err.value_or(kEOF)); }));
  if (!chosen) return Fail(chosen.error());
  return result;
}

Result<size_t> WintunDevice::Write(ByteView packet) {
  std::lock_guard lock(mu_);
  if (closed_) return Fail(kClosedPipe);
  if (packet.size() > kWintunMaxPacketSize) {
    return Fail(Errorf("wintun: packet of %d bytes is larger than %d", packet.size(),
                       kWintunMaxPacketSize));
  }
  BYTE* space = api_->AllocateSendPacket(session_, static_cast<DWORD>(packet.size()));
  if (space == nullptr) return Fail(LastWinError());
  std::copy(packet.begin(), packet.end(), space);
  api_->SendPacket(session_, space);
  return packet.size();
}

// In this order: once closed_ is set no Write is in flight or can start (Write holds mu_
// throughout). The receive thread is woken and joined before the session ends, because
// ending it frees the ring and the read-wait event the thread uses. read_ch_ is closed
// once its one sender is gone, which ends a blocked Read after the packets still queued.
// The adapter goes last, after the session on it; the library reports nothing about
// closing it.
Error WintunDevice::Close() {
  WintunSessionHandle session;
  {
    std::lock_guard lock(mu_);
    if (closed_) return Error();
    closed_ = true;
    session = std::exchange(session_, nullptr);
  }
  ::SetEvent(stop_event_);
  receiver_.join();
  api_->EndSession(session);
  read_ch_.Close();
  api_->CloseAdapter(adapter_);
  return Error();
}

}  // namespace brisdal::tun
