#include "tun/windows/fake_wintun.h"

#include <algorithm>
#include <chrono>

namespace brisdal::tun::testutil {
namespace {

// The library's way of failing: a null result, the reason in GetLastError. Called with no
// lock held, so that nothing runs between it and the caller's GetLastError.
template <class T>
T* failWith(DWORD code) {
  ::SetLastError(code);
  return nullptr;
}

// Interface type 53 (virtual), the adapter's number in the index bits.
uint64_t fakeLUID(size_t n) { return (uint64_t{53} << 48) | (uint64_t{n + 1} << 24); }

}  // namespace

FakeWintun::~FakeWintun() {
  for (const auto& session : sessions_) {
    if (!session->ended) ::CloseHandle(session->read_wait);
  }
}

std::shared_ptr<const WintunApi> FakeWintun::Api() {
  auto api = std::make_shared<WintunApi>();
  std::shared_ptr<FakeWintun> self = shared_from_this();
  api->CreateAdapter = [self](const wchar_t* name, const wchar_t* type, const GUID*) {
    return self->createAdapter(name, type);
  };
  api->OpenAdapter = [self](const wchar_t* name) { return self->openAdapter(name); };
  api->CloseAdapter = [self](WintunAdapterHandle a) { self->closeAdapter(a); };
  api->GetAdapterLUID = [self](WintunAdapterHandle a, NET_LUID* l) { self->getAdapterLUID(a, l); };
  api->StartSession = [self](WintunAdapterHandle a, DWORD c) { return self->startSession(a, c); };
  api->EndSession = [self](WintunSessionHandle s) { self->endSession(s); };
  api->GetReadWaitEvent = [self](WintunSessionHandle s) { return self->getReadWaitEvent(s); };
  api->ReceivePacket = [self](WintunSessionHandle s, DWORD* n) { return self->receivePacket(s, n); };
  api->ReleaseReceivePacket = [self](WintunSessionHandle s, const BYTE* p) {
    self->releaseReceivePacket(s, p);
  };
  api->AllocateSendPacket = [self](WintunSessionHandle s, DWORD n) {
    return self->allocateSendPacket(s, n);
  };
  api->SendPacket = [self](WintunSessionHandle s, const BYTE* p) { self->sendPacket(s, p); };
  api->SetLogger = [](WintunLoggerCallback) {};
  return api;
}

uint64_t FakeWintun::AddExistingAdapter(const std::wstring& name) {
  std::lock_guard lock(mu_);
  return newAdapterLocked(name)->luid;
}

void FakeWintun::FailCreate(DWORD code) {
  std::lock_guard lock(mu_);
  create_error_ = code;
}

void FakeWintun::FailStartSession(DWORD code) {
  std::lock_guard lock(mu_);
  start_error_ = code;
}

void FakeWintun::FailAllocate(DWORD code) {
  std::lock_guard lock(mu_);
  allocate_error_ = code;
}

void FakeWintun::FailReceive(DWORD code) {
  std::lock_guard lock(mu_);
  receive_error_ = code;
  if (!sessions_.empty() && !sessions_.back()->ended) ::SetEvent(sessions_.back()->read_wait);
}

void FakeWintun::Deliver(Bytes packet) {
  std::lock_guard lock(mu_);
  if (sessions_.empty() || sessions_.back()->ended) return;
  Session& session = *sessions_.back();
  packet.reserve(1);  // a non-null pointer even for an empty packet
  session.inbound.push_back(std::move(packet));
  ::SetEvent(session.read_wait);
}

bool FakeWintun::WaitUntilTaken(size_t count) {
  std::unique_lock lock(mu_);
  return taken_cv_.wait_for(lock, std::chrono::seconds(10),
                            [&] { return stats_.taken >= count; });
}

FakeWintun::Stats FakeWintun::Snapshot() const {
  std::lock_guard lock(mu_);
  Stats stats = stats_;
  stats.open_adapters = size_t(std::count_if(adapters_.begin(), adapters_.end(),
                                             [](const auto& a) { return a->open; }));
  stats.live_sessions = size_t(std::count_if(sessions_.begin(), sessions_.end(),
                                             [](const auto& s) { return !s->ended; }));
  for (const auto& session : sessions_) {
    if (!session->ended) stats.outstanding += session->handed_out.size();
  }
  return stats;
}

FakeWintun::Adapter* FakeWintun::newAdapterLocked(const std::wstring& name) {
  auto adapter = std::make_unique<Adapter>();
  adapter->name = name;
  adapter->luid = fakeLUID(adapters_.size());
  adapters_.push_back(std::move(adapter));
  return adapters_.back().get();
}

FakeWintun::Adapter* FakeWintun::liveAdapterLocked(WintunAdapterHandle handle, const char* call) {
  for (const auto& adapter : adapters_) {
    if (adapter.get() == handle && adapter->open) return adapter.get();
  }
  stats_.violations.push_back(std::string(call) + " on a closed or unknown adapter");
  return nullptr;
}

FakeWintun::Session* FakeWintun::liveSessionLocked(WintunSessionHandle handle, const char* call) {
  for (const auto& session : sessions_) {
    if (session.get() == handle && !session->ended) return session.get();
  }
  stats_.violations.push_back(std::string(call) + " on an ended or unknown session");
  return nullptr;
}

WintunAdapterHandle FakeWintun::createAdapter(const wchar_t* name, const wchar_t* type) {
  DWORD code = 0;
  {
    std::lock_guard lock(mu_);
    stats_.created_name = name;
    stats_.tunnel_type = type;
    code = create_error_;
    for (const auto& adapter : adapters_) {
      if (adapter->name == name) code = ERROR_ALREADY_EXISTS;
    }
    if (code == 0) {
      Adapter* adapter = newAdapterLocked(name);
      adapter->open = true;
      return adapter;
    }
  }
  return failWith<void>(code);
}

WintunAdapterHandle FakeWintun::openAdapter(const wchar_t* name) {
  {
    std::lock_guard lock(mu_);
    for (const auto& adapter : adapters_) {
      if (adapter->name == name && !adapter->open) {
        adapter->open = true;
        return adapter.get();
      }
    }
  }
  return failWith<void>(ERROR_FILE_NOT_FOUND);
}

void FakeWintun::closeAdapter(WintunAdapterHandle handle) {
  std::lock_guard lock(mu_);
  Adapter* adapter = liveAdapterLocked(handle, "CloseAdapter");
  if (adapter == nullptr) return;
  adapter->open = false;
  ++stats_.adapters_closed;
}

void FakeWintun::getAdapterLUID(WintunAdapterHandle handle, NET_LUID* luid) {
  std::lock_guard lock(mu_);
  if (Adapter* adapter = liveAdapterLocked(handle, "GetAdapterLUID")) luid->Value = adapter->luid;
}

WintunSessionHandle FakeWintun::startSession(WintunAdapterHandle handle, DWORD capacity) {
  DWORD code = 0;
  {
    std::lock_guard lock(mu_);
    stats_.capacity = capacity;
    code = liveAdapterLocked(handle, "StartSession") == nullptr ? ERROR_INVALID_HANDLE : start_error_;
    if (code == 0) {
      auto session = std::make_unique<Session>();
      session->read_wait = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
      sessions_.push_back(std::move(session));
      return sessions_.back().get();
    }
  }
  return failWith<void>(code);
}

// As the library does, ending a session frees its ring and closes its read-wait event.
void FakeWintun::endSession(WintunSessionHandle handle) {
  std::lock_guard lock(mu_);
  Session* session = liveSessionLocked(handle, "EndSession");
  if (session == nullptr) return;
  session->ended = true;
  ::CloseHandle(session->read_wait);
  stats_.outstanding += session->handed_out.size();
  ++stats_.sessions_ended;
}

HANDLE FakeWintun::getReadWaitEvent(WintunSessionHandle handle) {
  std::lock_guard lock(mu_);
  Session* session = liveSessionLocked(handle, "GetReadWaitEvent");
  return session == nullptr ? nullptr : session->read_wait;
}

BYTE* FakeWintun::receivePacket(WintunSessionHandle handle, DWORD* size) {
  DWORD code = ERROR_HANDLE_EOF;
  {
    std::lock_guard lock(mu_);
    Session* session = liveSessionLocked(handle, "ReceivePacket");
    if (session != nullptr && !session->inbound.empty()) {
      session->handed_out.push_back(std::move(session->inbound.front()));
      session->inbound.pop_front();
      *size = DWORD(session->handed_out.back().size());
      return session->handed_out.back().data();
    }
    if (session != nullptr) code = receive_error_ != 0 ? receive_error_ : ERROR_NO_MORE_ITEMS;
  }
  return failWith<BYTE>(code);
}

void FakeWintun::releaseReceivePacket(WintunSessionHandle handle, const BYTE* packet) {
  std::lock_guard lock(mu_);
  Session* session = liveSessionLocked(handle, "ReleaseReceivePacket");
  if (session == nullptr) return;
  auto found = std::find_if(session->handed_out.begin(), session->handed_out.end(),
                            [&](const Bytes& p) { return p.data() == packet; });
  if (found == session->handed_out.end()) {
    stats_.violations.push_back("ReleaseReceivePacket of a packet not handed out");
    return;
  }
  session->handed_out.erase(found);
  ++stats_.taken;
  taken_cv_.notify_all();
}

BYTE* FakeWintun::allocateSendPacket(WintunSessionHandle handle, DWORD size) {
  DWORD code = ERROR_HANDLE_EOF;
  {
    std::lock_guard lock(mu_);
    ++stats_.allocations;
    Session* session = liveSessionLocked(handle, "AllocateSendPacket");
    if (session != nullptr) code = allocate_error_;
    if (code == 0) {
      session->allocated.emplace_back(size);
      session->allocated.back().reserve(1);
      return session->allocated.back().data();
    }
  }
  return failWith<BYTE>(code);
}

void FakeWintun::sendPacket(WintunSessionHandle handle, const BYTE* packet) {
  std::lock_guard lock(mu_);
  Session* session = liveSessionLocked(handle, "SendPacket");
  if (session == nullptr) return;
  auto found = std::find_if(session->allocated.begin(), session->allocated.end(),
                            [&](const Bytes& p) { return p.data() == packet; });
  if (found == session->allocated.end()) {
    stats_.violations.push_back("SendPacket of space not allocated");
    return;
  }
  stats_.sent.push_back(std::move(*found));
  session->allocated.erase(found);
}

}  // namespace brisdal::tun::testutil
