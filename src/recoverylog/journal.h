// The recovery journal: the on-disk list of every change the network applier has made
// to the host, so that a failure, a crash or a power loss can be undone.
//
// A Journal is written as one JSON object with two-space indentation (journal_file.h).
// Only Pending and Applied are ever undone; the Original* records keep the host state
// found at capture, for inspection.
//
// Thread-safety: plain values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json_fields.h"
#include "base/time.h"

namespace brisdal::recoverylog {

// Kinds of change ("kind").
inline constexpr char kKindOriginalDefault[] = "original_default";
inline constexpr char kKindIPv6Set[] = "ipv6_set";
inline constexpr char kKindBypassRoute[] = "bypass_route";
inline constexpr char kKindTunAddr[] = "tun_addr";
inline constexpr char kKindTunnelGuard[] = "tunnel_guard";
inline constexpr char kKindTunDNS[] = "tun_dns";
inline constexpr char kKindDefaultVPN[] = "default_vpn";

// Phases ("phase"); a reset journal has the empty phase.
inline constexpr char kPhaseCapture[] = "capture";
inline constexpr char kPhaseBypass[] = "bypass";
inline constexpr char kPhaseTunnel[] = "tunnel";
inline constexpr char kPhaseRestoreFailed[] = "restore_failed";

// One change to the host. Every field but ID and Kind is left out of the JSON when
// empty; the two optional booleans are written whenever present, false included.
// Every member has an initialiser, so a designated initialiser may name any subset.
struct Mutation {
  std::string ID{};
  std::string Kind{};
  std::string DestPrefix{};  // prefix text, "10.77.0.2/24"
  std::string NextHop{};
  uint32_t IfIndex = 0;
  uint64_t IfLUID = 0;
  uint32_t Metric = 0;
  std::string TunName{};
  std::vector<std::string> DNS{};
  uint32_t IPv6IfIndex = 0;
  uint64_t IPv6IfLUID = 0;
  std::string IPv6IfName{};
  std::optional<bool> IPv6WasEnabled{};
  std::optional<bool> IPv6NowEnabled{};

  friend bool operator==(const Mutation&, const Mutation&) = default;

  template <class V>
  void JsonFields(V& v) {
    v("id", ID);
    v("kind", Kind);
    v("dest_prefix", DestPrefix, json::kOmitEmpty);
    v("next_hop", NextHop, json::kOmitEmpty);
    v("if_index", IfIndex, json::kOmitEmpty);
    v("if_luid", IfLUID, json::kOmitEmpty);
    v("metric", Metric, json::kOmitEmpty);
    v("tun_name", TunName, json::kOmitEmpty);
    v("dns", DNS, json::kOmitEmpty);
    v("ipv6_if_index", IPv6IfIndex, json::kOmitEmpty);
    v("ipv6_if_luid", IPv6IfLUID, json::kOmitEmpty);
    v("ipv6_if_name", IPv6IfName, json::kOmitEmpty);
    v("ipv6_was_enabled", IPv6WasEnabled, json::kOmitEmpty);
    v("ipv6_now_enabled", IPv6NowEnabled, json::kOmitEmpty);
  }
};

struct Journal {
  Time SavedAt{};  // stamped by Write
  std::string Phase{};
  std::optional<Mutation> Pending{};  // journaled, not yet confirmed
  // null until a change is recorded after a reset, then the changes in the order made.
  std::optional<std::vector<Mutation>> Applied{};
  std::optional<Mutation> OriginalDefault{};
  std::optional<Mutation> OriginalIPv6Phys{};
  std::vector<Mutation> OriginalIPv6{};

  friend bool operator==(const Journal&, const Journal&) = default;

  template <class V>
  void JsonFields(V& v) {
    v("saved_at", SavedAt);
    v("phase", Phase);
    v("pending", Pending, json::kOmitEmpty);
    v("applied", Applied);
    v("original_default", OriginalDefault, json::kOmitEmpty);
    v("original_ipv6_phys", OriginalIPv6Phys, json::kOmitEmpty);
    v("original_ipv6", OriginalIPv6, json::kOmitEmpty);
  }
};

}  // namespace brisdal::recoverylog
