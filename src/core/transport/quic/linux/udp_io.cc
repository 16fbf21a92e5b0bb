#include "core/transport/quic/udp_io.h"

#include <netinet/in.h>
#include <netinet/udp.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "core/transport/quic/path_mtu.h"

namespace brisdal::transport::quic {
namespace {

constexpr int kSocketBuffer = 4 << 20;

int fdOf(NativeSocket s) { return static_cast<int>(s); }

}  // namespace

Result<OwnedSocket> OpenUDPSocket(int family) {
  auto s = OpenSocket(family, SocketKind::kDatagram);
  if (!s) return s;
  const int fd = fdOf(s->Get());
  if (Error err = SetDontFragment(s->Get(), family)) return Fail(err);
  // Bigger buffers ride out bursts at full speed; the kernel caps what it allows.
  (void)::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &kSocketBuffer, sizeof kSocketBuffer);
  (void)::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &kSocketBuffer, sizeof kSocketBuffer);
  // Runs of packets from one sender arrive in one read where the kernel can (the
  // counterpart of the send side's segmentation offload); without it, one by one.
  const int on = 1;
  (void)::setsockopt(fd, SOL_UDP, UDP_GRO, &on, sizeof on);
  return s;
}

Received ReceiveDatagram(NativeSocket s, uint8_t* buf, size_t cap, SocketAddress& from) {
  iovec iov{buf, cap};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr msg{};
  msg.msg_name = from.Storage;
  msg.msg_namelen = sizeof from.Storage;
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  const ssize_t n = ::recvmsg(fdOf(s), &msg, 0);
  if (n < 0) {
    // On a connected socket, a router's report that the path's MTU dropped.
    return {errno == EMSGSIZE ? Received::Outcome::kPathTooSmall : Received::Outcome::kDrained};
  }
  from.Size = msg.msg_namelen;
  Received d{Received::Outcome::kDatagram, static_cast<size_t>(n), static_cast<size_t>(n)};
  for (cmsghdr* cm = CMSG_FIRSTHDR(&msg); cm != nullptr; cm = CMSG_NXTHDR(&msg, cm)) {
    if (cm->cmsg_level == SOL_UDP && cm->cmsg_type == UDP_GRO) {
      int segment = 0;
      std::memcpy(&segment, CMSG_DATA(cm), sizeof segment);
      if (segment > 0) d.segment = static_cast<size_t>(segment);
    }
  }
  return d;
}

bool SendDatagram(NativeSocket s, const sockaddr* to, uint32_t to_len, ByteView packet) {
  const ssize_t n = ::sendto(fdOf(s), packet.data(), packet.size(), 0, to, to_len);
  return n >= 0 || errno != EMSGSIZE;
}

RunOutcome SendRun(NativeSocket s, const sockaddr* to, uint32_t to_len, ByteView run,
                   size_t segment) {
  iovec iov{const_cast<uint8_t*>(run.data()), run.size()};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(uint16_t))] = {};
  msghdr msg{};
  msg.msg_name = const_cast<sockaddr*>(to);
  msg.msg_namelen = to_len;
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  cmsghdr* cm = CMSG_FIRSTHDR(&msg);
  cm->cmsg_level = SOL_UDP;
  cm->cmsg_type = UDP_SEGMENT;
  cm->cmsg_len = CMSG_LEN(sizeof(uint16_t));
  const uint16_t size = static_cast<uint16_t>(segment);
  std::memcpy(CMSG_DATA(cm), &size, sizeof size);
  if (::sendmsg(fdOf(s), &msg, 0) >= 0) return RunOutcome::kSent;
  // EINVAL also for a segment beyond the path MTU, as a kernel without offload.
  if (errno == EIO || errno == EINVAL) return RunOutcome::kRefused;
  return errno == EMSGSIZE ? RunOutcome::kTooBig : RunOutcome::kSent;
}

}  // namespace brisdal::transport::quic
