#include "tun/read_batch.h"

namespace brisdal::tun {
namespace {

// Room for the largest packet a device hands out.
constexpr size_t kLargestRead = 65535;
constexpr size_t kArena = kLargestRead + ReadBatch::kMaxPackets * 2048;

}  // namespace

ReadBatch::ReadBatch() : arena_(kArena) { packets_.reserve(kMaxPackets); }

Error ReadBatch::Read(Device& device) {
  packets_.clear();
  auto first = device.Read(std::span<uint8_t>(arena_.data(), kLargestRead));
  if (!first) return first.error();
  size_t used = *first;
  if (used > 0) packets_.emplace_back(arena_.data(), used);
  while (packets_.size() < kMaxPackets) {
    auto n = device.ReadReady(std::span<uint8_t>(arena_.data() + used, arena_.size() - used));
    if (!n) return n.error();
    if (*n == 0) break;
    packets_.emplace_back(arena_.data() + used, *n);
    used += *n;
  }
  return Error();
}

}  // namespace brisdal::tun
