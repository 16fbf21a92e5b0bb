// One VPN node of the signed catalog, with its endpoints, TLS identity, load and health.
//
// Failover (core/failover) drops nodes that are disabled, draining, "offline", test-only
// for an ordinary client, or seen and unhealthy, and orders the rest by load
// (CurrentSessions / Capacity).
// Thread-safety: plain values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/json_fields.h"
#include "base/time.h"
#include "core/controlplane/model/endpoint.h"

namespace brisdal::model {

// The node status that excludes a node; any other text (even "Offline") does not.
inline constexpr std::string_view kNodeStatusOffline = "offline";

struct HealthInfo {
  bool Healthy = false;
  double LatencyMs = 0;
  int64_t SessionCount = 0;
  double CPUPercent = 0;
  double MemoryPercent = 0;

  template <class V>
  void JsonFields(V& v) {
    v("healthy", Healthy);
    v("latency_ms", LatencyMs);
    v("session_count", SessionCount);
    v("cpu_percent", CPUPercent);
    v("memory_percent", MemoryPercent);
  }
};

struct NodeRegistryEntry {
  std::string NodeID{};  // unique; shown in status and logs
  std::string LocationID{};
  std::string Country{};
  std::string City{};
  std::string DisplayName{};
  std::string Status{};
  bool Enabled = false;
  bool TestOnly = false;
  bool Draining = false;
  uint16_t ProtocolVersion = 0;
  std::string ServerVersion{};
  // Tried in order. Absent (null) differs from empty ([]) in the signed form.
  std::optional<std::vector<Endpoint>> Endpoints{};
  std::string ServerName{};  // TLS server name; empty: the endpoint's host
  Bytes SPKIPin{};           // SHA-256 of the certificate's SubjectPublicKeyInfo; empty: none
  int64_t Capacity = 0;
  int64_t CurrentSessions = 0;
  HealthInfo Health{};
  Time LastSeen{};  // the zero time when the node was never seen

  template <class V>
  void JsonFields(V& v) {
    v("node_id", NodeID);
    v("location_id", LocationID);
    v("country", Country);
    v("city", City);
    v("display_name", DisplayName);
    v("status", Status);
    v("enabled", Enabled);
    v("test_only", TestOnly);
    v("draining", Draining);
    v("protocol_version", ProtocolVersion);
    v("server_version", ServerVersion);
    v("endpoints", Endpoints);
    v("server_name", ServerName, json::kOmitEmpty);
    v("spki_pin", SPKIPin, json::kOmitEmpty);
    v("capacity", Capacity);
    v("current_sessions", CurrentSessions);
    v("health", Health);
    v("last_seen", LastSeen);
  }
};

}  // namespace brisdal::model
