#include "core/transport/quic/send_batch.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "core/transport/quic/udp_io.h"

namespace brisdal::transport::quic {
namespace {

// The kernel's limit of segments in one send, and room below the 64 kB datagram limit.
constexpr size_t kMaxSegments = 64;
constexpr size_t kMaxRunBytes = 65000;
// Packets smaller than this rarely fill a batch: room for that many runs from the start.
constexpr size_t kMinRunPacket = 1200;

}  // namespace

SendBatch::SendBatch(NativeSocket socket, bool connected, TooBigFunc too_big)
    : socket_(socket), connected_(connected), too_big_(std::move(too_big)) {
  // Room for a full batch and the packet that crossed the line: no growth later.
  buffer_.reserve(kMaxBatchBytes + kMaxRunBytes);
  runs_.reserve(kMaxBatchBytes / kMinRunPacket);
}

bool SendBatch::joins(const Run& run, const sockaddr* to, uint32_t to_len, size_t size) const {
  return offload_ && !run.shortTail && size <= run.segment && run.count < kMaxSegments &&
         run.end - run.begin + size <= kMaxRunBytes &&
         (connected_ || (to_len == run.to.Size && std::memcmp(to, run.to.Storage, to_len) == 0));
}

void SendBatch::Add(const sockaddr* to, uint32_t to_len, ByteView packet) {
  if (runs_.empty() || !joins(runs_.back(), to, to_len, packet.size())) {
    Run run;
    run.begin = run.end = buffer_.size();
    run.segment = packet.size();
    if (!connected_) run.to = SocketAddress::Of(to, to_len);
    runs_.push_back(run);
  }
  Run& run = runs_.back();
  run.shortTail = packet.size() < run.segment;
  buffer_.insert(buffer_.end(), packet.begin(), packet.end());
  run.end = buffer_.size();
  ++run.count;
}

bool SendBatch::sendOne(const Run& run, ByteView packet) {
  const sockaddr* to = connected_ ? nullptr : run.to.Get();
  const uint32_t to_len = connected_ ? 0 : run.to.Size;
  if (SendDatagram(socket_, to, to_len, packet)) return true;
  if (too_big_) too_big_(to, to_len);
  return false;
}

bool SendBatch::sendEach(const Run& run) {
  bool too_big = false;
  for (size_t at = run.begin; at < run.end; at += run.segment) {
    const ByteView packet(buffer_.data() + at, std::min(run.segment, run.end - at));
    if (!sendOne(run, packet)) too_big = true;
  }
  return too_big;
}

void SendBatch::sendRun(const Run& run) {
  const ByteView packets(buffer_.data() + run.begin, run.end - run.begin);
  if (run.count == 1) {
    (void)sendOne(run, packets);
    return;
  }
  const RunOutcome outcome = SendRun(socket_, connected_ ? nullptr : run.to.Get(),
                                     connected_ ? 0 : run.to.Size, packets, run.segment);
  if (outcome == RunOutcome::kSent) return;
  // A segment beyond the path MTU fails the whole run, as a kernel without offload
  // does; only the packets sent one by one tell which it was.
  if (!sendEach(run) && outcome == RunOutcome::kRefused) offload_ = false;
}

void SendBatch::Flush() {
  for (const Run& run : runs_) sendRun(run);
  buffer_.clear();
  runs_.clear();
}

}  // namespace brisdal::transport::quic
