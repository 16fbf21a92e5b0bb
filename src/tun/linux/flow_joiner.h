// The device's write side: the packets written between two Flushes, each flow's
// segments joined into super-packets (segment_joiner.h) even where several flows come
// interleaved, as a node's device gets the streams of its clients, or one client's
// parallel streams.
//
// Up to kJoinedFlows flows are held at once, each by the addresses, protocol and ports
// of its packets. A packet joins its flow's held super-packet; one that cannot (a gap,
// other flags, a shorter segment that ended the run, a wrong checksum) has what its
// flow holds written first and then starts a new run, or goes on its own. A held
// super-packet that is full goes at once. A new flow beyond kJoinedFlows has the one
// joined longest ago written out. A packet that is no TCP or UDP this joiner can read
// (ICMP, a fragment) has everything held written before it. So packets of one flow
// keep the order they were written in; packets of different flows may leave in
// another order, as they may from any network card that joins them.
//
// Memory: kJoinedFlows + 1 buffers of 64 KiB, reserved at construction; nothing is
// allocated per packet.
// Errors: those of the record writer, for the packet written or for held packets a
// call wrote before it; the held packets are gone either way.
// Thread-safety: none; the device's write lock guards it.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "base/bytes.h"
#include "base/error.h"
#include "tun/linux/offloaded_packet.h"
#include "tun/linux/segment_joiner.h"

namespace brisdal::tun {

inline constexpr size_t kJoinedFlows = 8;

class FlowJoiner {
 public:
  // Hands one record (a header and a plain packet or super-packet) to the kernel.
  using RecordWriter = std::function<Error(const VnetHeader&, ByteView)>;

  // join_udp as SegmentJoiner's.
  FlowJoiner(bool join_udp, RecordWriter write);

  // Takes packet: holds it or writes it, and writes what must go before it.
  Error Write(ByteView packet);
  // Writes everything held.
  Error Flush();

 private:
  // What tells one flow from another: IP version, protocol, addresses, ports.
  using FlowKey = std::array<uint8_t, 2 + 32 + 4>;

  struct Slot {
    SegmentJoiner joiner;
    FlowKey flow{};
    uint64_t used = 0;  // when a packet last joined it
  };

  static FlowKey flowOf(ByteView packet, const PacketHeaders& h);
  Slot* held(const FlowKey& flow);
  Slot& empty();
  // The packet starts a run in slot (empty); or, when it joins nothing, goes alone.
  Error start(Slot& slot, const FlowKey& flow, ByteView packet, const PacketHeaders& h);
  // After a packet joined slot: writes it out when full.
  Error joined(Slot& slot);
  // Writes out the flow joined longest ago, but for keep's.
  Error evictOldest(const Slot& keep);
  Error writeOut(Slot& slot);
  Error writeAlone(ByteView packet);

  const RecordWriter write_;
  // One more than kJoinedFlows: a new flow starts in the spare before the oldest is
  // written out, so that a packet which joins nothing evicts nothing.
  std::vector<Slot> slots_;
  size_t held_flows_ = 0;
  uint64_t clock_ = 0;  // counts the packets joined
};

}  // namespace brisdal::tun
