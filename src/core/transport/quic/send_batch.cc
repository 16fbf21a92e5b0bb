/*
 * Collects packets back to back in one buffer and hands them to the kernel as a run. Add flushes
 * first when joins refuses the packet; Flush uses sendto for a single packet and a segmented
 * sendmsg for more, with sendEach as the fallback. Only the segment size is stored, not each
 * packet's length, so all but the last must be equally long. The last run stays in the buffer
 * until Flush is called.
 */
#include "core/transport/quic/send_batch.h"

#include <netinet/in.h>
#include <netinet/udp.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace brisdal::transport::quic {
namespace {

// The kernel's limit of segments in one send, and room below the 64 kB datagram limit.
constexpr size_t kMaxSegments = 64;
constexpr size_t kMaxBatchBytes = 65000;

}  // namespace

SendBatch::SendBatch(int fd, bool connected, TooBigFunc too_big)
    : fd_(fd), connected_(connected), too_big_(std::move(too_big)) {
  buffer_.reserve(kMaxBatchBytes);
}

bool SendBatch::joins(const sockaddr* to, socklen_t to_len, size_t size) const {
  if (count_ == 0) return true;
  // After 1200, 1200 and 900 bytes the run is closed: the kernel cuts at fixed steps and would
  // merge a further packet into the 900. Once offload_ is off nothing joins, so each packet goes
  // out alone.
  return offload_ && !short_tail_ && size <= segment_ && count_ < kMaxSegments &&
         buffer_.size() + size <= kMaxBatchBytes &&
         (connected_ || (to_len == to_len_ && std::memcmp(to, &to_, to_len) == 0));
}

void SendBatch::Add(const sockaddr* to, socklen_t to_len, ByteView packet) {
  if (!joins(to, to_len, packet.size())) Flush();
  if (count_ == 0) {
    segment_ = packet.size();
    if (!connected_) {
      std::memcpy(&to_, to, to_len);
      to_len_ = to_len;
    }
  }
  short_tail_ = packet.size() < segment_;
  buffer_.insert(buffer_.end(), packet.begin(), packet.end());
  ++count_;
}

bool SendBatch::sendOne(ByteView packet) {
  const sockaddr* to = connected_ ? nullptr : reinterpret_cast<const sockaddr*>(&to_);
  const ssize_t n = ::sendto(fd_, packet.data(), packet.size(), 0, to, connected_ ? 0 : to_len_);
  // Other failures return true as well: the packet is lost, but not for its size.
  if (n >= 0 || errno != EMSGSIZE) return true;
  if (too_big_) too_big_(to, connected_ ? 0 : to_len_);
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
    iovec iov{buffer_.data(), buffer_.size()};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(uint16_t))] = {};
    msghdr msg{};
    msg.msg_name = connected_ ? nullptr : &to_;
    msg.msg_namelen = connected_ ? 0 : to_len_;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    cmsghdr* cm = CMSG_FIRSTHDR(&msg);
    cm->cmsg_level = SOL_UDP;
    cm->cmsg_type = UDP_SEGMENT;
    cm->cmsg_len = CMSG_LEN(sizeof(uint16_t));
    const uint16_t segment = static_cast<uint16_t>(segment_);
    std::memcpy(CMSG_DATA(cm), &segment, sizeof segment);
    const int err = ::sendmsg(fd_, &msg, 0) < 0 ? errno : 0;
    // If no single send hits EMSGSIZE, size was not the cause of EIO or EINVAL and offload is
    // turned off; any other errno drops the run without a retry.
    if (err == EIO || err == EINVAL || err == EMSGSIZE) {
      // A segment beyond the path MTU fails the whole run (EINVAL), as a kernel
      // without offload does; only the packets sent one by one tell which it was.
      if (!sendEach() && err != EMSGSIZE) offload_ = false;
    }
  }
  buffer_.clear();
  count_ = 0;
  short_tail_ = false;
}

}  // namespace brisdal::transport::quic
