#include "tun/linux/flow_joiner.h"

#include <algorithm>
#include <cstring>

namespace brisdal::tun {
namespace {

// The first error of a call's writes is the one it reports.
Error firstOf(Error a, Error b) { return a ? a : b; }

}  // namespace

FlowJoiner::FlowJoiner(bool join_udp, RecordWriter write) : write_(std::move(write)) {
  slots_.reserve(kJoinedFlows + 1);
  for (size_t i = 0; i <= kJoinedFlows; ++i) slots_.push_back(Slot{SegmentJoiner(join_udp)});
}

FlowJoiner::FlowKey FlowJoiner::flowOf(ByteView p, const PacketHeaders& h) {
  FlowKey key{};
  key[0] = h.IPv6 ? 6 : 4;
  key[1] = h.Protocol;
  const size_t addresses = h.IPv6 ? 8 : 12, length = h.IPv6 ? 32 : 8;
  std::memcpy(&key[2], &p[addresses], length);
  std::memcpy(&key[2 + length], &p[h.IPHeader], 4);  // the ports, TCP's and UDP's alike
  return key;
}

FlowJoiner::Slot* FlowJoiner::held(const FlowKey& flow) {
  for (Slot& slot : slots_) {
    if (!slot.joiner.Empty() && slot.flow == flow) return &slot;
  }
  return nullptr;
}

// There is always one: at most kJoinedFlows are held between calls.
FlowJoiner::Slot& FlowJoiner::empty() {
  return *std::find_if(slots_.begin(), slots_.end(),
                       [](const Slot& slot) { return slot.joiner.Empty(); });
}

Error FlowJoiner::Write(ByteView packet) {
  const std::optional<PacketHeaders> h = ParseHeaders(packet);
  if (!h) {
    // Of no flow told apart here: it goes after everything written before it.
    Error err = Flush();
    return firstOf(std::move(err), writeAlone(packet));
  }
  const FlowKey flow = flowOf(packet, *h);
  Slot* slot = held(flow);
  if (slot == nullptr) return start(empty(), flow, packet, *h);
  if (slot->joiner.Add(packet, *h)) return joined(*slot);
  Error err = writeOut(*slot);  // what the flow holds goes before this packet
  return firstOf(std::move(err), start(*slot, flow, packet, *h));
}

Error FlowJoiner::start(Slot& slot, const FlowKey& flow, ByteView packet, const PacketHeaders& h) {
  if (!slot.joiner.Add(packet, h)) return writeAlone(packet);
  slot.flow = flow;
  Error err;
  if (++held_flows_ > kJoinedFlows) err = evictOldest(slot);
  return firstOf(std::move(err), joined(slot));
}

Error FlowJoiner::joined(Slot& slot) {
  slot.used = ++clock_;
  return slot.joiner.Full() ? writeOut(slot) : Error();
}

Error FlowJoiner::evictOldest(const Slot& keep) {
  Slot* oldest = nullptr;
  for (Slot& slot : slots_) {
    if (&slot == &keep || slot.joiner.Empty()) continue;
    if (oldest == nullptr || slot.used < oldest->used) oldest = &slot;
  }
  return writeOut(*oldest);
}

Error FlowJoiner::Flush() {
  Error err;
  for (Slot& slot : slots_) {
    if (!slot.joiner.Empty()) err = firstOf(std::move(err), writeOut(slot));
  }
  return err;
}

Error FlowJoiner::writeOut(Slot& slot) {
  const VnetHeader header = slot.joiner.Header();
  Error err = write_(header, slot.joiner.Packet());
  slot.joiner.Clear();
  --held_flows_;
  return err;
}

Error FlowJoiner::writeAlone(ByteView packet) { return write_(VnetHeader{}, packet); }

}  // namespace brisdal::tun
