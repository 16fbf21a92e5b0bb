#include "node/config.h"

#include <algorithm>

#include "base/errorf.h"
#include "base/json.h"
#include "base/strings.h"
#include "node/key_file.h"
#include "recoverylog/durable_file.h"

namespace brisdal::node {
namespace {

// The JSON keys a record declares.
struct KeyNames {
  // The views stay valid after JsonFields returns because the names passed to it are string
  // literals.
  std::vector<std::string_view> names;
  // The value is ignored, since only the name counts. The trailing pack accepts whatever field
  // options a record may pass after it.
  template <class T, class... Options>
  void operator()(std::string_view name, T&, Options...) {
    names.push_back(name);
  }
};

// Runs the JsonFields of a default-made T with a collector in place of a decoder, so a field added
// there is accepted here without a second list. Only the object's own keys are compared; a nested
// record needs a call of its own.
template <class T>
Error checkKnownKeys(const json::Value& object, std::string_view where) {
  if (!object.IsObject()) return Error();  // the decoder reports the type
  T record;
  KeyNames known;
  record.JsonFields(known);
  for (const auto& member : object.Members()) {
    // Case is folded, so "MTU" passes for "mtu", while "mtuu" is refused.
    const bool found = std::any_of(known.names.begin(), known.names.end(),
                                   [&](std::string_view n) { return EqualFold(n, member.key); });
    if (!found) return Errorf("unknown key %q%s", member.key, where);
  }
  return Error();
}

Result<ConfigFile> decode(const std::string& text) {
  auto doc = json::Parse(text);
  if (!doc) return Fail(doc.error());
  if (Error err = checkKnownKeys<ConfigFile>(*doc, "")) return Fail(err);
  // The check above accepts "misbehave" as a key but does not look inside it.
  if (const json::Value* misbehave = doc->Find("misbehave")) {
    if (Error err = checkKnownKeys<Misbehaviour>(*misbehave, " in misbehave")) return Fail(err);
  }
  return json::DecodeValue<ConfigFile>(*doc);
}

// With base_dir "/etc/node", "node.key" becomes "/etc/node/node.key", while "/keys/node.key" stays
// as it is. An empty base_dir leaves a relative path to the process's working directory.
std::string resolve(const std::string& base_dir, const std::string& path) {
  if (path.empty() || path.front() == '/' || base_dir.empty()) return path;
  return base_dir + "/" + path;
}

// An empty path is caught before the read, so the error names the missing key and not a file.
Result<std::string> readRequired(const std::string& base_dir, const std::string& path,
                                 std::string_view key) {
  if (path.empty()) return Fail(Errorf("%s is required", key));
  return recoverylog::ReadWholeFile(resolve(base_dir, path));
}

Error checkValues(const ConfigFile& f) {
  if (f.Listen.empty()) return Error::New("listen is required");
  if (f.MTU < 576 || f.MTU > 9000) return Errorf("mtu %d outside 576 to 9000", f.MTU);
  if (f.DNSServers.empty()) return Error::New("dns_servers: at least one is required");
  for (const auto& dns : f.DNSServers) {
    auto addr = IPAddr::Parse(dns);
    if (!addr || !addr->Is4()) return Errorf("dns_servers: %q is not an IPv4 address", dns);
  }
  if (f.TunName.empty() || f.TunName.size() > 15) {
    return Errorf("tun_name %q must have 1 to 15 characters", f.TunName);
  }
  if (f.MaxSessions < 1) return Errorf("max_sessions %d must be at least 1", f.MaxSessions);
  if (f.MaxAuthenticating < 1) {
    return Errorf("max_authenticating %d must be at least 1", f.MaxAuthenticating);
  }
  if (f.MaxAuthenticatingPerSource < 1) {
    return Errorf("max_authenticating_per_source %d must be at least 1",
                  f.MaxAuthenticatingPerSource);
  }
  if (f.AuthTimeoutMs < 1) return Errorf("auth_timeout_ms %d must be positive", f.AuthTimeoutMs);
  if (f.FirstMessageTimeoutMs < 1 || f.FirstMessageTimeoutMs > f.AuthTimeoutMs) {
    return Errorf("first_message_timeout_ms %d must be positive and at most auth_timeout_ms",
                  f.FirstMessageTimeoutMs);
  }
  if (f.RekeyIntervalMs < 0) return Errorf("rekey_interval_ms %d is negative", f.RekeyIntervalMs);
  return Error();
}

Result<Settings> settingsFrom(const ConfigFile& f, const std::string& base_dir) {
  if (Error err = checkValues(f)) return Fail(err);
  Settings s{.Listen = f.Listen,
             .NodeID = f.NodeID,
             .MTU = f.MTU,
             .DNSServers = f.DNSServers,
             .TunName = f.TunName,
             .MaxSessions = f.MaxSessions,
             .MaxAuthenticating = f.MaxAuthenticating,
             .MaxAuthenticatingPerSource = f.MaxAuthenticatingPerSource,
             .FirstMessageTimeout = std::chrono::milliseconds(f.FirstMessageTimeoutMs),
             .AuthTimeout = std::chrono::milliseconds(f.AuthTimeoutMs),
             .LogFile = resolve(base_dir, f.LogFile),
             .QuicDatagrams = f.QuicDatagrams,
             .RekeyInterval = std::chrono::milliseconds(f.RekeyIntervalMs),
             .RekeyPackets = f.RekeyPackets,
             .RekeyBytes = f.RekeyBytes,
             .Misbehave = f.Misbehave};
  auto network = IPPrefix::Parse(f.TunnelNetwork);
  if (!network) return Fail(Errorf("tunnel_network: %w", network.error()));
  s.TunnelNetwork = *network;
  auto chain = readRequired(base_dir, f.CertChainFile, "cert_chain_file");
  if (!chain) return Fail(chain.error());
  auto key = readRequired(base_dir, f.KeyFile, "key_file");
  if (!key) return Fail(key.error());
  s.TLS = {std::move(*chain), std::move(*key)};
  if (f.TicketIssuerKeyFile.empty()) return Fail(Error::New("ticket_issuer_key_file is required"));
  auto issuer = ReadPublicKey(resolve(base_dir, f.TicketIssuerKeyFile));
  if (!issuer) return Fail(issuer.error());
  s.TicketIssuer = *issuer;
  return s;
}

}  // namespace

Result<Settings> SettingsFrom(const ConfigFile& file, const std::string& base_dir) {
  auto settings = settingsFrom(file, base_dir);
  if (!settings) return Fail(Errorf("node: config: %w", settings.error()));
  return settings;
}

Result<ConfigFile> DecodeConfigFile(const std::string& text) { return decode(text); }

Result<Settings> LoadConfig(const std::string& path) {
  auto text = recoverylog::ReadWholeFile(path);
  if (!text) return Fail(Errorf("node: config: %w", text.error()));
  auto file = decode(*text);
  // The path is added here because a parse or key error does not say which file it came from.
  if (!file) return Fail(Errorf("node: config: %s: %w", path, file.error()));
  return SettingsFrom(*file, recoverylog::DirectoryOf(path));
}

}  // namespace brisdal::node
