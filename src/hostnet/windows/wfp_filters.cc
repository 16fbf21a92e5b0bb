#include "hostnet/windows/wfp_filters.h"

namespace brisdal::hostnet::wfp {
namespace {

constexpr Layer kAllLayers[] = {Layer::kConnectV4, Layer::kRecvAcceptV4, Layer::kConnectV6,
                                Layer::kRecvAcceptV6};
constexpr uint16_t kDHCPClientPort = 68;
constexpr uint16_t kDHCPServerPort = 67;
constexpr uint16_t kDNSPort = 53;

bool isV4(Layer layer) { return layer == Layer::kConnectV4 || layer == Layer::kRecvAcceptV4; }
bool isConnect(Layer layer) { return layer == Layer::kConnectV4 || layer == Layer::kConnectV6; }

Filter permitTunnel(Layer layer, uint64_t luid) {
  return {
      "permit the tunnel adapter", layer, kWeightTunnel, true, {{Field::kLocalInterface, luid}}};
}

Filter permitLoopback(Layer layer) {
  return {"permit loopback",
          layer,
          kWeightLoopback,
          true,
          {{Field::kFlags, FWP_CONDITION_FLAG_IS_LOOPBACK}}};
}

uint64_t hostOrder(IPAddr address) {
  const auto b = address.Bytes();
  return uint64_t{b[0]} << 24 | uint64_t{b[1]} << 16 | uint64_t{b[2]} << 8 | b[3];
}

}  // namespace

FilterSet BlockFilters(std::optional<uint64_t> tunnel_luid,
                       const std::vector<IPAddr>& bypass_hosts) {
  std::vector<Condition> hosts;
  for (const IPAddr& h : bypass_hosts) {
    if (h.Is4()) hosts.push_back({Field::kRemoteAddress, hostOrder(h)});
  }
  FilterSet set{kBlockSet, true, {}};
  for (Layer layer : kAllLayers) {
    set.filters.push_back({"block everything", layer, kWeightBlockAll, false, {}});
    set.filters.push_back(permitLoopback(layer));
    if (tunnel_luid) set.filters.push_back(permitTunnel(layer, *tunnel_luid));
    if (!isV4(layer)) continue;
    if (!hosts.empty())
      set.filters.push_back({"permit the bypass hosts", layer, kWeightAllowed, true, hosts});
    set.filters.push_back({"permit the DHCP client",
                           layer,
                           kWeightAllowed,
                           true,
                           {{Field::kProtocol, kProtocolUDP},
                            {Field::kLocalPort, kDHCPClientPort},
                            {Field::kRemotePort, kDHCPServerPort}}});
  }
  return set;
}

FilterSet GuardFilters(uint64_t tunnel_luid) {
  FilterSet set{kGuardSet, false, {}};
  for (Layer layer : kAllLayers) {
    set.filters.push_back(permitTunnel(layer, tunnel_luid));
    if (!isConnect(layer)) continue;
    set.filters.push_back({"block DNS outside the tunnel",
                           layer,
                           kWeightDNSBlock,
                           false,
                           {{Field::kProtocol, kProtocolUDP},
                            {Field::kProtocol, kProtocolTCP},
                            {Field::kRemotePort, kDNSPort}}});
  }
  return set;
}

FilterSet IPv6BlockFilters() {
  FilterSet set{kIPv6Set, false, {}};
  for (Layer layer : {Layer::kConnectV6, Layer::kRecvAcceptV6}) {
    set.filters.push_back({"block IPv6", layer, kWeightBlockAll, false, {}});
    set.filters.push_back(permitLoopback(layer));
  }
  return set;
}

GUID FilterKey(uint8_t set, uint8_t index) {
  GUID key = kFilterKeyBase;
  key.Data4[6] = set;
  key.Data4[7] = index;
  return key;
}

GUID LayerKey(Layer layer) {
  switch (layer) {
    case Layer::kConnectV4:
      return kLayerAleAuthConnectV4;
    case Layer::kRecvAcceptV4:
      return kLayerAleAuthRecvAcceptV4;
    case Layer::kConnectV6:
      return kLayerAleAuthConnectV6;
    case Layer::kRecvAcceptV6:
      return kLayerAleAuthRecvAcceptV6;
  }
  return kLayerAleAuthConnectV4;
}

}  // namespace brisdal::hostnet::wfp
