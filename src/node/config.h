// The node's configuration file (brisdal-node serve --config FILE), one JSON object:
//
//   {
//     "listen": "0.0.0.0:443",              TCP (TLS) and UDP (QUIC) on the same address
//     "node_id": "fra-1",                   optional; tickets with a node_scope must name it
//     "cert_chain_file": "node-chain.pem",  PEM, the node's certificate first
//     "key_file": "node.key",               PEM private key of that certificate
//     "ticket_issuer_key_file": "issuer.pub",  the ticket issuer's Ed25519 public key
//     "tunnel_network": "10.77.0.0/24",     first address the gateway, the rest a pool
//     "mtu": 1400,                          announced to clients and set on the device
//     "dns_servers": ["10.77.0.1"],         announced to clients (at least one)
//     "tun_name": "brisdal-node",           the node's tunnel device
//     "max_sessions": 256,                  connections served at once
//     "max_authenticating": 32,             connections not yet authenticated at once;
//                                           when full, a newcomer ends the oldest
//     "max_authenticating_per_source": 8,   of those, from one IPv4 address or IPv6 /64
//                                           (the same share bounds TLS and QUIC
//                                           handshakes per source)
//     "first_message_timeout_ms": 2000,     for the transport handshake, and again
//                                           from accept to the session's first message
//     "auth_timeout_ms": 10000,             from accept to a verified AUTH
//     "log_file": "",                       the node's event log, beside standard error:
//                                           rotated at 3 MiB, 5 files, redacted as the
//                                           service's; empty: standard error only
//     "quic_datagrams": true,               offer HTTP/3 datagrams over QUIC; false: the
//                                           tunnel's DATA rides the CONNECT stream
//     "rekey_interval_ms": 0, "rekey_packets": 0, "rekey_bytes": 0,
//                                           the node's own rekey thresholds; 0: defaults
//                                           (30 min, 1,000,000 records, 1 GiB)
//     "misbehave": {                        negative tests of clients; all off by default
//       "fail_auth": false,                 refuse every AUTH with AUTH_FAIL
//       "withhold_typeconfig": false,       send AUTH_OK but never TYPECONFIG
//       "close_after_records": 0,           send CLOSE after N DATA records from a client
//       "drop_datagrams": false             drop every QUIC datagram both ways, while
//                                           the CONNECT stream carries on
//     }
//   }
//
// Beside the file, the first start makes the QUIC reset secret (reset_secret.h).
//
// Keys are matched without regard to case; unknown keys are refused (a misspelt limit
// must not pass silently). Relative file paths are relative to the configuration
// file's directory.
//
// Errors: "node: config: ..." with the JSON decoder's or the file system's cause, or
// naming the key whose value is wrong. Thread-safety: plain values.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/ip_prefix.h"
#include "core/keys/ed25519.h"
#include "core/transport/quic/stateless_reset.h"
#include "core/transport/tls/tls_config.h"

namespace brisdal::node {

struct Misbehaviour {
  bool FailAuth = false;
  bool WithholdTypeConfig = false;
  uint64_t CloseAfterRecords = 0;  // 0: never
  bool DropDatagrams = false;

  template <class V>
  void JsonFields(V& v) {
    v("fail_auth", FailAuth);
    v("withhold_typeconfig", WithholdTypeConfig);
    v("close_after_records", CloseAfterRecords);
    v("drop_datagrams", DropDatagrams);
  }
};

// The file as written.
struct ConfigFile {
  std::string Listen = "0.0.0.0:443";
  std::string NodeID{};
  std::string CertChainFile{};
  std::string KeyFile{};
  std::string TicketIssuerKeyFile{};
  std::string TunnelNetwork = "10.77.0.0/24";
  int MTU = 1400;
  std::vector<std::string> DNSServers{};
  std::string TunName = "brisdal-node";
  int MaxSessions = 256;
  int MaxAuthenticating = 32;
  int MaxAuthenticatingPerSource = 8;
  int64_t FirstMessageTimeoutMs = 2000;
  int64_t AuthTimeoutMs = 10000;
  std::string LogFile{};
  bool QuicDatagrams = true;
  int64_t RekeyIntervalMs = 0;
  uint64_t RekeyPackets = 0;
  uint64_t RekeyBytes = 0;
  node::Misbehaviour Misbehave{};

  template <class V>
  void JsonFields(V& v) {
    v("listen", Listen);
    v("node_id", NodeID);
    v("cert_chain_file", CertChainFile);
    v("key_file", KeyFile);
    v("ticket_issuer_key_file", TicketIssuerKeyFile);
    v("tunnel_network", TunnelNetwork);
    v("mtu", MTU);
    v("dns_servers", DNSServers);
    v("tun_name", TunName);
    v("max_sessions", MaxSessions);
    v("max_authenticating", MaxAuthenticating);
    v("max_authenticating_per_source", MaxAuthenticatingPerSource);
    v("first_message_timeout_ms", FirstMessageTimeoutMs);
    v("auth_timeout_ms", AuthTimeoutMs);
    v("log_file", LogFile);
    v("quic_datagrams", QuicDatagrams);
    v("rekey_interval_ms", RekeyIntervalMs);
    v("rekey_packets", RekeyPackets);
    v("rekey_bytes", RekeyBytes);
    v("misbehave", Misbehave);
  }
};

// What the node runs with: the file's values checked, its files read.
struct Settings {
  std::string Listen{};
  std::string NodeID{};
  transport::tlsstream::ServerConfig TLS{};
  keys::Ed25519PublicKey TicketIssuer{};
  IPPrefix TunnelNetwork{};
  int MTU = 1400;
  std::vector<std::string> DNSServers{};
  std::string TunName{};
  int MaxSessions = 256;
  int MaxAuthenticating = 32;
  int MaxAuthenticatingPerSource = 8;
  std::chrono::milliseconds FirstMessageTimeout{2000};
  std::chrono::milliseconds AuthTimeout{10000};
  std::string LogFile{};  // absolute, or empty
  bool QuicDatagrams = true;
  std::chrono::milliseconds RekeyInterval{0};  // 0: the session's default
  uint64_t RekeyPackets = 0;
  uint64_t RekeyBytes = 0;
  node::Misbehaviour Misbehave{};
  // QUIC's stateless-reset secret (reset_secret.h); none: a random one per start.
  std::optional<transport::quic::ResetSecret> ResetSecret{};
};

Result<Settings> LoadConfig(const std::string& path);

// The file's JSON decoded, unknown keys refused ("unknown key %q"), nothing checked yet.
Result<ConfigFile> DecodeConfigFile(const std::string& text);

// The checks and file reads of LoadConfig on a decoded file; relative paths are taken
// from base_dir.
Result<Settings> SettingsFrom(const ConfigFile& file, const std::string& base_dir);

}  // namespace brisdal::node
