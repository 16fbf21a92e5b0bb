// The control channel's message records: one JSON object per line between the user
// interface and the service. Every record begins with the envelope's members; the
// members are written in the order declared here (json::Encode), and read with the
// rules of base/json.h (keys without regard to case, unknown keys ignored).
//
// Strings are escaped as the channel requires (<, >, & and U+2028/U+2029 as \u
// escapes) by the JSON writer itself.
//
// Thread-safety: plain values.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/json_fields.h"

namespace brisdal::ipc {

inline constexpr int kProtocolVersion = 1;

// Message types the service writes.
inline constexpr std::string_view kTypeStatus = "status";
inline constexpr std::string_view kTypeNeedAccessTicket = "need_access_ticket";
inline constexpr std::string_view kTypeLogsSnapshot = "logs_snapshot";
inline constexpr std::string_view kTypeLogEvent = "log_event";

struct Envelope {
  int64_t Version = 0;
  std::string Type;
  std::string ID;

  template <class V>
  void JsonFields(V& v) {
    v("v", Version);
    v("type", Type);
    v("id", ID, json::kOmitEmpty);
  }
};

// "connect": everything one connection needs.
struct ConnectRequest {
  Envelope Env;
  std::string DesiredLocationID;
  std::string AccessTicket;
  Bytes SignedCatalogJSON;
  std::map<std::string, std::string> CatalogKeys;
  Bytes DevicePrivateKey;
  std::string ControlPlaneHost;

  template <class V>
  void JsonFields(V& v) {
    Env.JsonFields(v);
    v("desired_location_id", DesiredLocationID);
    v("access_ticket", AccessTicket);
    v("signed_catalog_json", SignedCatalogJSON);
    v("catalog_keys", CatalogKeys);
    v("device_private_key", DevicePrivateKey, json::kOmitEmpty);
    v("control_plane_host", ControlPlaneHost, json::kOmitEmpty);
  }
};

// "provide_access_ticket" (or "access_ticket"): the answer to a NeedAccessTicket.
struct ProvideAccessTicket {
  Envelope Env;
  std::string RequestID;
  std::string AccessTicket;

  template <class V>
  void JsonFields(V& v) {
    Env.JsonFields(v);
    v("request_id", RequestID);
    v("access_ticket", AccessTicket);
  }
};

// "status": what the connection is doing now, filled by the connection manager.
// A ticket request the service is waiting on, kept in every snapshot until it is answered
// or given up, so that a user interface that missed the push still learns of it.
struct PendingTicketRequest {
  std::string RequestID;
  std::string DesiredLocationID;
  std::string Reason;

  template <class V>
  void JsonFields(V& v) {
    v("request_id", RequestID);
    v("location_id", DesiredLocationID);
    v("reason", Reason);
  }
};

struct StatusSnapshot {
  Envelope Env{.Version = kProtocolVersion, .Type = std::string(kTypeStatus), .ID = {}};
  std::string State;
  std::string LocationID;
  std::string NodeID;
  std::string Transport;
  std::string LastError;
  std::string ClientVer;
  std::string CoreVer;
  std::string Protocol;
  std::string VpnIP;
  std::vector<std::string> DNSServers;
  int64_t ConnectedAtUnix = 0;
  uint64_t TxBytes = 0;
  uint64_t RxBytes = 0;
  int64_t EffectiveMTU = 0;
  int64_t ReconnectAttempt = 0;
  int64_t ReconnectMax = 0;
  bool Lockdown = false;         // the service runs in lockdown mode
  bool LockdownEngaged = false;  // the host's lockdown is in place
  // Why traffic outside the tunnel is blocked ("blocked: reconnecting"); empty when not.
  std::string Block;
  std::optional<PendingTicketRequest> TicketRequest;

  template <class V>
  void JsonFields(V& v) {
    Env.JsonFields(v);
    v("state", State);
    v("location_id", LocationID, json::kOmitEmpty);
    v("node_id", NodeID, json::kOmitEmpty);
    v("transport", Transport, json::kOmitEmpty);
    v("last_error", LastError, json::kOmitEmpty);
    v("client_version", ClientVer, json::kOmitEmpty);
    v("core_version", CoreVer, json::kOmitEmpty);
    v("protocol", Protocol, json::kOmitEmpty);
    v("vpn_ip", VpnIP, json::kOmitEmpty);
    v("dns_servers", DNSServers, json::kOmitEmpty);
    v("connected_at_unix", ConnectedAtUnix, json::kOmitEmpty);
    v("tx_bytes", TxBytes, json::kOmitEmpty);
    v("rx_bytes", RxBytes, json::kOmitEmpty);
    v("effective_mtu", EffectiveMTU, json::kOmitEmpty);
    v("reconnect_attempt", ReconnectAttempt, json::kOmitEmpty);
    v("reconnect_max", ReconnectMax, json::kOmitEmpty);
    v("lockdown", Lockdown, json::kOmitEmpty);
    v("lockdown_engaged", LockdownEngaged, json::kOmitEmpty);
    v("block", Block, json::kOmitEmpty);
    v("ticket_request", TicketRequest, json::kOmitEmpty);
  }
};

// "need_access_ticket": the service asks the user interface for a fresh ticket; the
// envelope's id equals RequestID.
struct NeedAccessTicket {
  Envelope Env;
  std::string RequestID;
  std::string DesiredLocationID;
  std::string Reason;
  std::string State;

  template <class V>
  void JsonFields(V& v) {
    Env.JsonFields(v);
    v("request_id", RequestID);
    v("location_id", DesiredLocationID);
    v("reason", Reason);
    v("state", State);
  }
};

// One event-log event as the channel shows it.
struct LogLine {
  std::string Time;
  std::string Level;
  std::string Component;
  std::string Event;
  std::string Message;
  std::string Line;

  template <class V>
  void JsonFields(V& v) {
    v("time", Time);
    v("level", Level);
    v("component", Component);
    v("event", Event);
    v("message", Message, json::kOmitEmpty);
    v("line", Line);
  }
};

// "logs_snapshot": the event ring, oldest first; an empty ring is [] (never null).
struct LogsSnapshot {
  Envelope Env;
  std::vector<LogLine> Entries;

  template <class V>
  void JsonFields(V& v) {
    Env.JsonFields(v);
    v("entries", Entries);
  }
};

// "log_event": one live event, to clients that subscribed.
struct LogEventMessage {
  Envelope Env;
  LogLine Entry;

  template <class V>
  void JsonFields(V& v) {
    Env.JsonFields(v);
    v("entry", Entry);
  }
};

}  // namespace brisdal::ipc
