#include "core/transport/quic/send_batch.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "core/transport/quic/udp_io.h"

namespace brisdal::transport::quic {
namespace {

// The kernel's limit of segments in one send, and room below the 64 kB datagram limit.
constexpr size_t kMaxSegments = 64;
constexpr size_t kMaxBatchBytes = 65000;

}  // namespace

SendBatch::SendBatch(NativeSocket socket, bool connected, TooBigFunc too_big)
    : socket_(socket), connected_(connected), too_big_(std::move(too_big)) {
  buffer_.reserve(kMaxBatchBytes);
}

bool SendBatch::joins(const sockaddr* to, uint32_t to_len, size_t size) const {
  if (count_ == 0) return true;
  return offload_ && !short_tail_ && size <= segment_ && count_ < kMaxSegments &&
         buffer_.size() + size <= kMaxBatchBytes &&
         (connected_ || (to_len == to_.Size && std::memcmp(to, to_.Storage, to_len) == 0));
}

void SendBatch::Add(const sockaddr* to, uint32_t to_len, ByteView packet) {
  if (!joins(to, to_len, packet.size())) Flush();
  if (count_ == 0) {
    segment_ = packet.size();
    if (!connected_) to_ = SocketAddress::Of(to, to_len);
  }
  short_tail_ = packet.size() < segment_;
  buffer_.insert(buffer_.end(), packet.begin(), packet.end());
  ++count_;
}

bool SendBatch::sendOne(ByteView packet) {
  const sockaddr* to = connected_ ? nullptr : to_.Get();
  const uint32_t to_len = connected_ ? 0 : to_.Size;
  if (SendDatagram(socket_, to, to_len, packet)) return true;
  if (too_big_) too_big_(to, to_len);
  return false;
}

bool SendBatch::sendEach() {
  bool too_big = false;
  for (size_t at = 0; at < buffer_.size(); at += segment_) {
    if (!sendOne(ByteView(buffer_).subspan(at, std::min(segment_, buffer_.size() - at)))) {
      too_big = true;
    }
  }
  return too_big;
}

void SendBatch::Flush() {
  if (count_ == 0) return;
  if (count_ == 1) {
    (void)sendOne(buffer_);
  } else {
    const RunOutcome outcome = SendRun(socket_, connected_ ? nullptr : to_.Get(),
                                       connected_ ? 0 : to_.Size, buffer_, segment_);
    if (outcome != RunOutcome::kSent) {
      // A segment beyond the path MTU fails the whole run, as a kernel without
      // offload does; only the packets sent one by one tell which it was.
      if (!sendEach() && outcome == RunOutcome::kRefused) offload_ = false;
    }
  }
  buffer_.clear();
  count_ = 0;
  short_tail_ = false;
}

}  // namespace brisdal::transport::quic
