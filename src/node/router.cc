#include "node/router.h"

#include <mutex>
#include <shared_mutex>

#include "base/big_endian.h"

namespace brisdal::node {
namespace {

constexpr size_t kIPv4MinHeader = 20;
// Room for the largest packet a tunnel device hands out.
constexpr size_t kReadBuffer = 65535;

}  // namespace

std::optional<IPv4Ends> ParseIPv4Ends(ByteView packet) {
  if (packet.size() < kIPv4MinHeader || (packet[0] >> 4) != 4) return std::nullopt;
  const size_t header = size_t{packet[0] & 0x0fu} * 4;
  if (header < kIPv4MinHeader || header > packet.size()) return std::nullopt;
  return IPv4Ends{GetBigEndian<uint32_t>(packet.data() + 12), GetBigEndian<uint32_t>(packet.data() + 16)};
}

bool Router::Add(IPAddr addr, std::shared_ptr<Peer> peer) {
  std::unique_lock lock(mu_);
  return peers_.emplace(addr.V4Bits(), std::move(peer)).second;
}

void Router::Remove(IPAddr addr, const Peer* peer) {
  std::unique_lock lock(mu_);
  auto it = peers_.find(addr.V4Bits());
  if (it != peers_.end() && it->second.get() == peer) peers_.erase(it);
}

std::shared_ptr<Peer> Router::lookup(uint32_t addr) const {
  std::shared_lock lock(mu_);
  auto it = peers_.find(addr);
  return it == peers_.end() ? nullptr : it->second;
}

Verdict Router::FromClient(IPAddr assigned, ByteView packet) {
  const auto ends = ParseIPv4Ends(packet);
  if (!ends) return Verdict::kMalformed;
  if (!assigned.Is4() || ends->Source != assigned.V4Bits()) return Verdict::kSpoofed;
  return device_->Write(packet) ? Verdict::kForwarded : Verdict::kDeviceError;
}

bool Router::FlushToHost() { return !device_->Flush(); }

Error Router::Run() {
  Bytes buffer(kReadBuffer);
  for (;;) {
    auto n = device_->Read(buffer);
    if (!n) return n.error();
    const ByteView packet(buffer.data(), *n);
    const auto ends = ParseIPv4Ends(packet);
    std::shared_ptr<Peer> peer = ends ? lookup(ends->Destination) : nullptr;
    if (!peer) {
      unrouted_.fetch_add(1, std::memory_order_relaxed);
      continue;
    }
    (void)peer->Deliver(Bytes(packet.begin(), packet.end()));
  }
}

}  // namespace brisdal::node
