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
  size_t used = 0;
  size_t room = kLargestRead;
  while (packets_.size() < kMaxPackets) {
    auto n = device.Read(std::span<uint8_t>(arena_.data() + used, room));
    if (!n) return n.error();
    if (*n > 0) packets_.emplace_back(arena_.data() + used, *n);
    used += *n;
    room = device.Buffered();
    if (room == 0 || room > arena_.size() - used) break;
  }
  return Error();
}

}  // namespace brisdal::tun
