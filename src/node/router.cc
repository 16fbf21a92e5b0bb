#include "node/router.h"

#include <mutex>
#include <shared_mutex>

#include "base/big_endian.h"
#include "tun/read_batch.h"

namespace brisdal::node {
namespace {

constexpr size_t kIPv4MinHeader = 20;

}  // namespace

std::optional<IPv4Ends> ParseIPv4Ends(ByteView packet) {
  if (packet.size() < kIPv4MinHeader || (packet[0] >> 4) != 4) return std::nullopt;
  // The low four bits count 32-bit words: 0x45 gives 5 * 4 = 20 bytes, while 0x4f gives 60, which
  // the next line refuses for a 40-byte packet.
  const size_t header = size_t{packet[0] & 0x0fu} * 4;
  if (header < kIPv4MinHeader || header > packet.size()) return std::nullopt;
  return IPv4Ends{GetBigEndian<uint32_t>(packet.data() + 12), GetBigEndian<uint32_t>(packet.data() + 16)};
}

bool Router::Add(IPAddr addr, std::shared_ptr<Peer> peer) {
  std::unique_lock lock(mu_);
  // emplace leaves an existing entry as it is, so the first owner keeps the address.
  return peers_.emplace(addr.V4Bits(), std::move(peer)).second;
}

void Router::Remove(IPAddr addr, const Peer* peer) {
  std::unique_lock lock(mu_);
  auto it = peers_.find(addr.V4Bits());
  // The pointer comparison keeps a late removal by an old session from dropping a newer one at the
  // same address.
  if (it != peers_.end() && it->second.get() == peer) peers_.erase(it);
}

Verdict Router::FromClient(IPAddr assigned, ByteView packet) {
  const auto ends = ParseIPv4Ends(packet);
  if (!ends) return Verdict::kMalformed;
  if (!assigned.Is4() || ends->Source != assigned.V4Bits()) return Verdict::kSpoofed;
  return device_->Write(packet) ? Verdict::kForwarded : Verdict::kDeviceError;
}

bool Router::FlushToHost() { return !device_->Flush(); }

Error Router::Run() {
  tun::ReadBatch batch;
  for (;;) {
    if (Error err = batch.Read(*device_)) return err;
    std::shared_lock lock(mu_);
    deliverLocked(batch.Packets());
  }
}

void Router::deliverLocked(std::span<const ByteView> batch) {
  used_shares_ = 0;
  for (const ByteView packet : batch) {
    Peer* peer = lookupLocked(packet);
    if (peer == nullptr) {
      unrouted_.fetch_add(1, std::memory_order_relaxed);
      continue;
    }
    shareOf(peer).packets.push_back(packet);
  }
  for (size_t i = 0; i < used_shares_; ++i) {
    shares_[i].peer->Deliver(shares_[i].packets, scratch_);
  }
}

Peer* Router::lookupLocked(ByteView packet) const {
  const auto ends = ParseIPv4Ends(packet);
  if (!ends) return nullptr;
  auto it = peers_.find(ends->Destination);
  return it == peers_.end() ? nullptr : it->second.get();
}

// A batch mostly goes to one or a few sessions: a scan of this batch's shares is
// cheaper than any map.
Router::Share& Router::shareOf(Peer* peer) {
  for (size_t i = 0; i < used_shares_; ++i) {
    if (shares_[i].peer == peer) return shares_[i];
  }
  if (used_shares_ == shares_.size()) shares_.emplace_back();
  Share& share = shares_[used_shares_++];
  share.peer = peer;
  share.packets.clear();
  return share;
}

}  // namespace brisdal::node
