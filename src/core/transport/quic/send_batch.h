// Packets on their way out of one UDP socket, sent together: a run of packets of the
// same size to the same destination leaves in one sendmsg with UDP generic
// segmentation offload (the kernel cuts it into packets; the last may be shorter).
// Per-packet system calls were the largest cost of a bulk QUIC transfer.
//
// Add copies the packet in and sends what is held first when the packet cannot join
// the run; Flush sends what is held. A kernel without UDP segmentation offload makes
// the first batch fail with EIO or EINVAL (and Windows has none: udp_io.h): the batch
// then sends packet by packet from then on. A run whose packets exceed the path MTU fails the same way; sent one by
// one, its packets then fail with EMSGSIZE, which tells the two apart (offload stays
// on). Send failures lose the packets, as a full socket buffer would; QUIC's loss
// recovery resends what mattered. A packet refused as too large for the path (the
// socket sets Don't Fragment) is reported to too_big with its destination (null on a
// connected socket), so that the sender can learn the path's new MTU.
//
// Thread-safety: none; the endpoint's I/O thread owns it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "base/bytes.h"
#include "core/transport/native_socket.h"

namespace brisdal::transport::quic {

class SendBatch {
 public:
  using TooBigFunc = std::function<void(const sockaddr* to, uint32_t to_len)>;

  // socket: a UDP socket; connected: send without a destination address.
  SendBatch(NativeSocket socket, bool connected, TooBigFunc too_big);

  void Add(const sockaddr* to, uint32_t to_len, ByteView packet);
  void Flush();

 private:
  bool joins(const sockaddr* to, uint32_t to_len, size_t size) const;
  // Sends each packet held on its own; true when one was too large for the path.
  bool sendEach();
  // False when the packet was too large for the path.
  bool sendOne(ByteView packet);

  const NativeSocket socket_;
  const bool connected_;
  const TooBigFunc too_big_;
  bool offload_ = true;
  Bytes buffer_;
  size_t segment_ = 0;  // size of every packet held but the last
  size_t count_ = 0;
  bool short_tail_ = false;  // the last packet held is shorter than segment_
  SocketAddress to_;  // unused when connected
};

}  // namespace brisdal::transport::quic
