#include "hostnet/fake/fake_host_state.h"

#include <fstream>
#include <sstream>

#include "base/errorf.h"
#include "base/json.h"
#include "recoverylog/durable_file.h"

namespace brisdal::hostnet {
namespace {

// The file's records: the state with addresses as texts ("" for an unset one).
struct AdapterRecord {
  AdapterInfo info;
  bool ipv6 = false;
  std::vector<std::string> dns;
  // Only the settings visited below are stored; family, index and LUID are not, and snapshotOf
  // fills them in from the adapter.
  IpInterfaceSnapshot iface;

  template <class V>
  void JsonFields(V& v) {
    v("index", info.InterfaceIndex);
    v("luid", info.InterfaceLUID);
    v("oper_status", info.OperStatus);
    v("if_type", info.IfType);
    v("name", info.FriendlyName);
    v("description", info.Description);
    v("local_only", info.LocalOnly, json::kOmitEmpty);
    v("ipv6", ipv6);
    v("dns", dns);
    v("site_prefix_length", iface.SitePrefixLength);
    v("weak_host_send", iface.WeakHostSend);
    v("weak_host_receive", iface.WeakHostReceive);
    v("metric", iface.Metric);
    v("mtu", iface.NlMtu);
  }
};

struct RouteRecord {
  std::string dest;
  std::string next_hop;
  uint32_t index = 0;
  uint64_t luid = 0;
  uint32_t metric = 0;
  uint32_t valid_lifetime = 0;

  template <class V>
  void JsonFields(V& v) {
    v("dest", dest);
    v("next_hop", next_hop);
    v("index", index);
    v("luid", luid);
    v("metric", metric);
    v("valid_lifetime", valid_lifetime);
  }
};

struct AddressRecord {
  std::string address;
  // toRecord copies the address in here too, but JsonFields does not visit it, so after decoding
  // only the text above holds it.
  UnicastIPv4Info info;  // all but the address

  template <class V>
  void JsonFields(V& v) {
    v("address", address);
    v("prefix_length", info.PrefixLength);
    v("index", info.InterfaceIndex);
    v("luid", info.InterfaceLUID);
    v("dad_state", info.DadState);
    v("skip_as_source", info.SkipAsSource);
    v("valid_lifetime", info.ValidLifetime);
    v("preferred_lifetime", info.PreferredLifetime);
  }
};

struct StateRecord {
  std::vector<AdapterRecord> adapters;
  std::vector<RouteRecord> routes;
  std::vector<AddressRecord> addresses;
  std::optional<FakeTunnelGuard> tunnel_guard;
  std::optional<FakeBlock> block;

  template <class V>
  void JsonFields(V& v) {
    v("adapters", adapters);
    v("routes", routes);
    v("addresses", addresses);
    v("tunnel_guard", tunnel_guard, json::kOmitEmpty);
    v("block", block, json::kOmitEmpty);
  }
};

std::string addrText(IPAddr a) { return a.IsValid() ? a.String() : ""; }
std::string prefixText(IPPrefix p) { return p.IsValid() ? p.String() : ""; }

// Reverses addrText: an empty text gives back an unset address where parsing it could fail, so a
// route without a next hop survives a save and reload.
Result<IPAddr> parseAddr(const std::string& text) {
  if (text.empty()) return IPAddr();
  return IPAddr::Parse(text);
}

Result<IPPrefix> parsePrefix(const std::string& text) {
  if (text.empty()) return IPPrefix();
  return IPPrefix::Parse(text);
}

StateRecord toRecord(const FakeHostState& state) {
  StateRecord rec;
  for (const FakeAdapter& a : state.Adapters) {
    rec.adapters.push_back({a.Info, a.IPv6Enabled, a.DNS, a.Interface});
  }
  for (const FakeRoute& r : state.Routes) {
    rec.routes.push_back({prefixText(r.Route.Destination), addrText(r.Route.NextHop),
                          r.Route.InterfaceIndex, r.Route.InterfaceLUID, r.Route.Metric,
                          r.ValidLifetime});
  }
  for (const UnicastIPv4Info& u : state.Addresses) {
    rec.addresses.push_back({addrText(u.Address), u});
  }
  rec.tunnel_guard = state.TunnelGuard;
  rec.block = state.Block;
  return rec;
}

Result<FakeHostState> fromRecord(const StateRecord& rec) {
  FakeHostState state;
  for (const AdapterRecord& a : rec.adapters) {
    state.Adapters.push_back({a.info, a.ipv6, a.dns, a.iface});
  }
  for (const RouteRecord& r : rec.routes) {
    Result<IPPrefix> dest = parsePrefix(r.dest);
    Result<IPAddr> next_hop = parseAddr(r.next_hop);
    if (!dest) return Fail(dest.error());
    if (!next_hop) return Fail(next_hop.error());
    state.Routes.push_back({{*dest, *next_hop, r.index, r.luid, r.metric}, r.valid_lifetime});
  }
  for (const AddressRecord& a : rec.addresses) {
    Result<IPAddr> address = parseAddr(a.address);
    if (!address) return Fail(address.error());
    UnicastIPv4Info info = a.info;
    info.Address = *address;
    state.Addresses.push_back(info);
  }
  state.TunnelGuard = rec.tunnel_guard;
  state.Block = rec.block;
  return state;
}

}  // namespace

Result<FakeHostState> LoadFakeHostState(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Fail(Errorf("fake host: cannot read %s", path));
  std::stringstream text;
  text << in.rdbuf();
  Result<StateRecord> rec = json::Decode<StateRecord>(text.str());
  // Wrapped with the path, so the message names the file while the cause stays reachable.
  if (!rec) return Fail(Errorf("fake host: %s: %w", path, rec.error()));
  Result<FakeHostState> state = fromRecord(*rec);
  if (!state) return Fail(Errorf("fake host: %s: %w", path, state.error()));
  return state;
}

Error SaveFakeHostState(const std::string& path, const FakeHostState& state) {
  Result<std::string> text = json::EncodeIndent(toRecord(state));
  if (!text) return text.error();
  // Replaced whole, as the process that reads it may die at any point of a write.
  return recoverylog::ReplaceFile(path, *text, 0600);
}

}  // namespace brisdal::hostnet
