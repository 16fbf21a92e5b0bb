// ClientQuota: how many control connections the service holds at once, per peer and in
// all.
//
// Every admitted client costs the service a descriptor, a thread and its buffers, so a
// local user who opens connections without end must meet a limit before the service
// meets the system's. A connection beyond its peer's share or beyond the total is
// refused; one peer filling its share leaves room for every other peer.
//
// A peer is the key the control connection names it by (ControlConn::Peer): the user
// the other end runs as.
//
// Thread-safety: every member may be called from any thread. Ownership: the quota must
// outlive every lease it hands out.
#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace brisdal::ipc {

inline constexpr size_t kMaxClientsPerPeer = 16;
inline constexpr size_t kMaxClients = 64;

class ClientQuota {
 public:
  // Holds one connection's place; gives it back when destroyed.
  class Lease {
   public:
    Lease(Lease&& other) noexcept : quota_(other.quota_), peer_(std::move(other.peer_)) { other.quota_ = nullptr; }
    Lease& operator=(Lease&&) = delete;
    ~Lease();

   private:
    friend class ClientQuota;
    Lease(ClientQuota* quota, std::string peer) : quota_(quota), peer_(std::move(peer)) {}
    ClientQuota* quota_;
    std::string peer_;
  };

  explicit ClientQuota(size_t per_peer = kMaxClientsPerPeer, size_t total = kMaxClients)
      : per_peer_(per_peer), total_(total) {}

  // A place for one more connection from peer, or none when peer or everyone is at the
  // limit.
  std::optional<Lease> Admit(const std::string& peer);

 private:
  void release(const std::string& peer);

  const size_t per_peer_;
  const size_t total_;
  std::mutex mu_;
  std::map<std::string, size_t> held_;  // guarded by mu_; peers with at least one
  size_t held_total_ = 0;               // guarded by mu_
};

}  // namespace brisdal::ipc
