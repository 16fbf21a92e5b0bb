// Packets on their way out of one UDP socket, gathered during a pass of the I/O thread
// and sent after it, outside the endpoint's lock: a run of packets of the same size to
// the same destination leaves in one sendmsg with UDP generic segmentation offload (the
// kernel cuts it into packets; the last may be shorter). Per-packet system calls were
// the largest cost of a bulk QUIC transfer, and a system call under the endpoint's lock
// made every user of the connection wait for it.
//
// Add copies the packet in, joining the last run or starting a new one; it never sends.
// HasRoom tells the writer to stop once kMaxBatchBytes are held (Add still takes what
// it is given: a close or a Retry is never refused). Flush sends every run. A kernel
// without UDP segmentation offload makes the first run fail with EIO or EINVAL (and
// Windows has none: udp_io.h): the batch then sends packet by packet from then on. A
// run whose packets exceed the path MTU fails the same way; sent one by one, its
// packets then fail with EMSGSIZE, which tells the two apart (offload stays on). Send
// failures lose the packets, as a full socket buffer would; QUIC's loss recovery
// resends what mattered. A packet refused as too large for the path (the socket sets
// Don't Fragment) is reported to too_big with its destination (null on a connected
// socket), so that the sender can learn the path's new MTU.
//
// Thread-safety: none; the thread running the endpoint's passes owns it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "base/bytes.h"
#include "core/transport/native_socket.h"

namespace brisdal::transport::quic {

// What a batch holds before its writer is told to stop: a few runs of full segments.
inline constexpr size_t kMaxBatchBytes = 256 << 10;

class SendBatch {
 public:
  using TooBigFunc = std::function<void(const sockaddr* to, uint32_t to_len)>;

  // socket: a UDP socket; connected: send without a destination address.
  SendBatch(NativeSocket socket, bool connected, TooBigFunc too_big);

  void Add(const sockaddr* to, uint32_t to_len, ByteView packet);
  bool HasRoom() const { return buffer_.size() < kMaxBatchBytes; }
  bool Empty() const { return runs_.empty(); }
  void Flush();

 private:
  // Packets [begin, end) of buffer_, each segment bytes but the last.
  struct Run {
    size_t begin = 0;
    size_t end = 0;
    size_t segment = 0;
    size_t count = 0;
    bool shortTail = false;  // the last packet is shorter than segment
    SocketAddress to;        // unused when connected
  };

  bool joins(const Run& run, const sockaddr* to, uint32_t to_len, size_t size) const;
  // Sends a run's packets each on its own; true when one was too large for the path.
  bool sendEach(const Run& run);
  // False when the packet was too large for the path.
  bool sendOne(const Run& run, ByteView packet);
  void sendRun(const Run& run);

  const NativeSocket socket_;
  const bool connected_;
  const TooBigFunc too_big_;
  bool offload_ = true;
  Bytes buffer_;
  std::vector<Run> runs_;
};

}  // namespace brisdal::transport::quic
