// The other way of offloaded_packet.h: TCP/IPv4 segments of one stream written in a
// row, each following the last, joined into one super-packet that the kernel takes
// with one write and passes through its stack as one packet (the receiving host's TCP,
// or a forwarding path, handles it as it handles what its own network card joined).
//
// A segment joins what is held when it continues it exactly as the kernel's own
// joining asks: same addresses, ports, IP type of service, TTL and don't-fragment,
// the next IP identification and TCP sequence number, the same acknowledgement,
// window and TCP options, only ACK (and PSH on the last) set, and a payload no longer
// than the first's. A PSH, a shorter segment or the 64 KiB limit ends the joining.
// Anything else is written on its own.
//
// Thread-safety: none; the device's write lock guards it.
#pragma once

#include <cstdint>

#include "base/bytes.h"
#include "tun/linux/offloaded_packet.h"

namespace brisdal::tun {

class SegmentJoiner {
 public:
  SegmentJoiner();

  // Takes packet into what is held (starting it when nothing is); false when the
  // packet cannot join, and nothing changed.
  bool Add(ByteView packet);
  bool Empty() const { return segments_ == 0; }
  // No further segment can join.
  bool Full() const { return full_; }
  // What is held, as one record for the kernel: its header and packet. One segment
  // goes as it came; more as a super-packet whose TCP checksum the kernel completes.
  VnetHeader Header() const;
  ByteView Packet();
  void Clear();

 private:
  bool continues(ByteView packet, size_t payload) const;

  Bytes held_;          // the first segment's headers, then every payload
  size_t headers_ = 0;  // IP and TCP headers
  size_t segment_ = 0;  // the first segment's payload
  size_t segments_ = 0;
  bool full_ = false;
  uint32_t next_seq_ = 0;
};

}  // namespace brisdal::tun
