#include "engine/datapath/tunnel_mtu.h"

#include <algorithm>
#include <string>

#include "base/errorf.h"
#include "diag/log.h"
#include "engine/datapath/packet_filter.h"

namespace brisdal::engine {

Result<DatagramBudget> ComputeDatagramBudget(int64_t max_payload, int64_t http3_prefix,
                                             int64_t padding) {
  if (max_payload < 1) return Fail(Errorf("engine: invalid MaxDatagramPayloadSize %d", max_payload));
  DatagramBudget b;
  b.MaxDatagramPayload = max_payload;
  b.HTTP3Prefix = std::clamp<int64_t>(http3_prefix, 0, kHTTP3PrefixMax);
  b.FixedOverhead = kRecordFixedOverhead;
  b.MaxPadding = std::max<int64_t>(padding, 0);
  b.AfterPrefix = max_payload - b.HTTP3Prefix;
  b.MaxIPPacket = b.AfterPrefix - b.MaxPadding - kRecordFixedOverhead;
  return b;
}

Result<EffectiveMTU> EffectiveTunnelMTU(int64_t typeconfig_mtu, int64_t max_payload) {
  auto budget = ComputeDatagramBudget(max_payload, kHTTP3PrefixMax, kPaddingReserve);
  if (!budget) return Fail(budget.error());
  if (budget->MaxIPPacket <= 0) {
    return Fail(Errorf("engine: DATAGRAM ceiling %d too small for HUX framing (overhead=%d "
                       "pad=%d http3=%d)",
                       max_payload, kRecordFixedOverhead, kPaddingReserve, kHTTP3PrefixMax));
  }
  const bool own_limit = typeconfig_mtu >= 1 && typeconfig_mtu < budget->MaxIPPacket;
  return EffectiveMTU{.MTU = own_limit ? typeconfig_mtu : budget->MaxIPPacket, .Budget = *budget};
}

const transport::DatagramTooLargeError* AsDatagramTooLarge(const Error& err) {
  return As<transport::DatagramTooLargeError>(err);
}

Error setTunnelInterfaceMTU(hostnet::HostNetwork& host, const std::string& name, int mtu) {
  if (name.empty() || mtu < 1) {
    return Errorf("routes: invalid MTU apply name=%q mtu=%d", name, mtu);
  }
  return host.SetInterfaceMTU(name, mtu);
}

TunnelMTU::TunnelMTU(int typeconfig_mtu, std::string tun_name, int effective, ApplyFunc apply,
                     InjectFunc inject)
    : type_config_mtu_(typeconfig_mtu),
      tun_name_(std::move(tun_name)),
      effective_(effective >= 1 ? effective : typeconfig_mtu),
      apply_mtu_(std::move(apply)),
      inject_icmp_(std::move(inject)) {}

void TunnelMTU::HandleDatagramTooLarge(ByteView packet,
                                       const transport::DatagramTooLargeError& err) {
  const int64_t old = Effective();
  const auto max_payload = static_cast<int64_t>(err.MaxDatagramPayloadSize);
  auto next = EffectiveTunnelMTU(type_config_mtu_, max_payload);
  if (!next) {
    diag::Warn("PUMP", "tx_datagram_too_large", Sprintf("recalc failed: %v", next.error()));
    return;
  }
  const TunnelPacketMeta meta = parseTunnelPacketMeta(packet);
  const std::string len = std::to_string(packet.size());
  const std::string encoded = std::to_string(packet.size() + kRecordOverhead + kHTTP3PrefixMax);
  diag::InfoFields("PUMP", "tx_datagram_too_large",
                   {{"packet_len", len},
                    {"original_ip_len", len},
                    {"encoded_len", encoded},
                    {"encoded_datagram_len", encoded},
                    {"max_payload", std::to_string(max_payload)},
                    {"hux_overhead", std::to_string(kRecordOverhead)},
                    {"hux_fixed_overhead", std::to_string(kRecordFixedOverhead)},
                    {"http3_prefix_max", std::to_string(kHTTP3PrefixMax)},
                    {"typeconfig_mtu", std::to_string(type_config_mtu_)},
                    {"old_effective_mtu", std::to_string(old)},
                    {"new_effective_mtu", std::to_string(next->MTU)},
                    {"dst", meta.Dst.String()},
                    {"protocol", std::to_string(meta.Protocol)},
                    {"max_ip_for_ceiling", std::to_string(next->Budget.MaxIPPacket)}});
  if (next->MTU > 0 && next->MTU < old) {
    effective_.store(next->MTU, std::memory_order_relaxed);
    if (apply_mtu_ && !tun_name_.empty()) {
      if (Error apply_err = apply_mtu_(tun_name_, static_cast<int>(next->MTU))) {
        diag::Warn("NETWORK", "set_effective_mtu_failed", apply_err.Text());
      } else {
        diag::InfoFields("NETWORK", "effective_mtu_applied",
                         {{"mtu", std::to_string(next->MTU)}, {"name", tun_name_}});
      }
    }
  }
  if (inject_icmp_ && next->MTU > 0) {
    Bytes icmp = buildICMPv4FragNeeded(packet, static_cast<int>(next->MTU));
    if (!icmp.empty()) inject_icmp_(icmp);
  }
}

}  // namespace brisdal::engine
