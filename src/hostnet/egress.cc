/*
 * Picks the adapters that carry traffic outside the tunnel and reads the IPv6 state of each. The
 * listing filters one ListAdapters result down to bare interface indexes; the capture runs that
 * listing first, then asks the host about each index in turn. The capture gives the whole set or
 * an error, so a caller does not work from a partial one.
 */
#include "hostnet/egress.h"

#include <initializer_list>
#include <string_view>

#include "base/errorf.h"
#include "base/strings.h"
#include "hostnet/alias.h"

namespace brisdal::hostnet {
namespace {

bool containsAny(std::string_view text, std::initializer_list<std::string_view> words) {
  for (std::string_view w : words) {
    if (text.find(w) != std::string_view::npos) return true;
  }
  return false;
}

// exclude_alias is already trimmed.
bool isActiveEgress(const AdapterInfo& a, std::string_view exclude_alias) {
  if (a.OperStatus != kOperStatusUp || a.InterfaceIndex == 0) return false;
  if (a.IfType == kIfTypeSoftwareLoopback || a.IfType == kIfTypeTunnel || a.LocalOnly) {
    return false;
  }
  // The empty test comes first so that a blank exclusion is not compared with adapters whose own
  // alias is empty.
  if (!exclude_alias.empty() && SameAlias(a.FriendlyName, exclude_alias)) return false;
  if (containsAny(a.Description, {"Wintun", "Loopback", "Brisdal"})) return false;
  // "Loopback" is looked for in the description alone: an adapter that merely has it in its alias
  // still counts.
  return !containsAny(a.FriendlyName, {"Wintun", "Brisdal"});
}

}  // namespace

Result<std::vector<uint32_t>> ListActiveEgressIfIndexes(HostNetwork& host,
                                                        const std::string& exclude_alias) {
  Result<std::vector<AdapterInfo>> adapters = host.ListAdapters();
  if (!adapters) return Fail(adapters.error());
  const std::string_view exclude = TrimSpace(exclude_alias);
  std::vector<uint32_t> indexes;
  for (const AdapterInfo& a : *adapters) {
    if (isActiveEgress(a, exclude)) indexes.push_back(a.InterfaceIndex);
  }
  return indexes;
}

Result<std::vector<IPv6State>> CaptureAllEgressIPv6(HostNetwork& host,
                                                    const std::string& exclude_alias) {
  Result<std::vector<uint32_t>> indexes = ListActiveEgressIfIndexes(host, exclude_alias);
  if (!indexes) return Fail(indexes.error());
  std::vector<IPv6State> states;
  for (uint32_t index : *indexes) {
    Result<IPv6State> state = host.CaptureIPv6State(index);
    if (!state) return Fail(Errorf("winnet: IPv6 capture ifIndex %d: %w", index, state.error()));
    // A call can succeed and still have read nothing, so the flag is tested apart from the error.
    if (!state->Captured) {
      return Fail(Errorf("winnet: IPv6 state not captured for ifIndex %d", index));
    }
    states.push_back(*state);
  }
  return states;
}

}  // namespace brisdal::hostnet
