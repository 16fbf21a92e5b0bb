// The tunnel MTU: the arithmetic that turns the largest datagram the QUIC path accepts
// into the largest IP packet the tunnel can carry, and the running MTU of one
// connection, lowered when a packet turns out too large for the path.
//
// A DATA record adds 36 bytes to its payload, and the HTTP/3 layer puts at most 8
// bytes in front of a datagram: an IP packet of n bytes needs a datagram payload of
// n + 44. Padding takes no room of its own: the session pads a record only as far as
// the datagram has room (Session::LimitRecordSize with the budget's AfterPrefix), so a
// full-sized packet goes unpadded rather than making every packet smaller. (Reserving
// the policy's 64 bytes cost every TCP segment 64 bytes of payload.)
//
// Errors: "engine: invalid MaxDatagramPayloadSize %d", "engine: DATAGRAM ceiling %d too
// small for HUX framing (overhead=%d pad=%d http3=%d)", "routes: invalid MTU apply
// name=%q mtu=%d".
// Thread-safety: the functions are pure. TunnelMTU: Effective and TypeConfig from any
// thread; HandleDatagramTooLarge from the outbound pump only.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "base/bytes.h"
#include "base/error.h"
#include "core/packet/inner_frame.h"
#include "core/packet/wire_record.h"
#include "core/transport/quic/datagram_error.h"
#include "core/transport/datagram_too_large.h"
#include "hostnet/host_network.h"

namespace brisdal::engine {

// What a DATA record adds to its payload before padding (the core's framing).
inline constexpr int kRecordFixedOverhead = static_cast<int>(packet::kRecordOverhead);
// The connect log states it ("hux_fixed_overhead" 36).
static_assert(kRecordFixedOverhead == 36, "the record framing changed: the logged budget too");
// The room the MTU keeps for padding: none, as padding fits into what is left.
inline constexpr int kPaddingReserve = 0;
inline constexpr int kHTTP3PrefixMax = static_cast<int>(transport::quic::kMaxDatagramPrefix);
inline constexpr int kRecordOverhead = kRecordFixedOverhead + kPaddingReserve;  // 36
// The largest IP packet one record carries (65,468 bytes; padding takes only what room
// is left): the bound of the tunnel MTU where no datagram ceiling lowers it (a stream
// carrier).
inline constexpr int kMaxRecordIPPacket = static_cast<int>(
    packet::kMaxInnerFrameSize - packet::kInnerHeaderSize) - kPaddingReserve;

struct DatagramBudget {
  int64_t MaxDatagramPayload = 0;
  int64_t HTTP3Prefix = 0;    // clamped to 0..8
  int64_t FixedOverhead = 0;  // 36
  int64_t MaxPadding = 0;     // at least 0
  int64_t AfterPrefix = 0;    // MaxDatagramPayload - HTTP3Prefix
  int64_t MaxIPPacket = 0;    // AfterPrefix - MaxPadding - 36
};

Result<DatagramBudget> ComputeDatagramBudget(int64_t max_payload, int64_t http3_prefix,
                                             int64_t padding);

struct EffectiveMTU {
  int64_t MTU = 0;
  DatagramBudget Budget{};
};
// typeconfig_mtu when 1 <= it < the largest IP packet that fits max_payload, else that
// largest packet (so 0 or less sets no limit of its own).
Result<EffectiveMTU> EffectiveTunnelMTU(int64_t typeconfig_mtu, int64_t max_payload);

// The datagram-too-large error err is or wraps, if any.
const transport::DatagramTooLargeError* AsDatagramTooLarge(const Error& err);

// Sets the adapter's IPv4 MTU through the host network (until the next restart).
Error setTunnelInterfaceMTU(hostnet::HostNetwork& host, const std::string& name, int mtu);

// The running MTU of one connection.
class TunnelMTU {
 public:
  using ApplyFunc = std::function<Error(const std::string& name, int mtu)>;
  using InjectFunc = std::function<void(ByteView packet)>;

  // effective: the MTU applied at connect (typeconfig_mtu when below 1).
  TunnelMTU(int typeconfig_mtu, std::string tun_name, int effective, ApplyFunc apply,
            InjectFunc inject);

  int64_t Effective() const { return effective_.load(std::memory_order_relaxed); }
  int TypeConfig() const { return type_config_mtu_; }

  // A packet did not fit the path: recomputes the MTU from the path's ceiling, lowers
  // and applies it when it went down, and answers the sender with an ICMP
  // fragmentation-needed message carrying the recomputed MTU.
  void HandleDatagramTooLarge(ByteView packet, const transport::DatagramTooLargeError& err);

 private:
  const int type_config_mtu_;
  const std::string tun_name_;
  std::atomic<int64_t> effective_;
  const ApplyFunc apply_mtu_;
  const InjectFunc inject_icmp_;
};

}  // namespace brisdal::engine
