#include "node/cli.h"

#include <charconv>
#include <cstdio>
#include <functional>
#include <map>
#include <span>

#include "base/errorf.h"
#include "node/flags.h"
#include "node/serve.h"
#include "node/tools.h"

namespace brisdal::node {
namespace {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// A command's outcome: its report, or an error and whether the command line was wrong.
struct Outcome {
  std::string report;
  Error err;
  bool usage = false;
};

Outcome usageError(const Error& err) { return {{}, err, true}; }

Outcome fromResult(const Result<std::string>& result) {
  if (!result) return {{}, result.error(), false};
  return {*result, {}, false};
}

// "90s", "30m", "24h", "7d".
Result<std::chrono::seconds> parseDuration(const std::string& text) {
  int64_t n = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, n);
  if (ec != std::errc() || ptr + 1 != end || n <= 0) {
    return Fail(Errorf("invalid duration %q (want a positive number and s, m, h or d)", text));
  }
  switch (*ptr) {
    case 's': return std::chrono::seconds(n);
    case 'm': return std::chrono::minutes(n);
    case 'h': return std::chrono::hours(n);
    case 'd': return std::chrono::hours(24 * n);
    default: return Fail(Errorf("invalid duration %q (want a positive number and s, m, h or d)", text));
  }
}

Result<int> parseCount(const std::string& text) {
  int n = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || ptr != text.data() + text.size()) {
    return Fail(Errorf("invalid number %q", text));
  }
  return n;
}

Outcome keygen(std::span<const std::string> args) {
  auto flags = Flags::Parse(args, {"out"});
  if (!flags) return usageError(flags.error());
  return fromResult(Keygen({.Out = flags->Get("out")}));
}

Outcome signCatalog(std::span<const std::string> args) {
  auto flags = Flags::Parse(args, {"catalog", "key", "key-id", "out"});
  if (!flags) return usageError(flags.error());
  return fromResult(SignCatalog({.Catalog = flags->Get("catalog"),
                                 .Key = flags->Get("key"),
                                 .KeyID = flags->Get("key-id"),
                                 .Out = flags->Get("out")}));
}

Outcome issueTicket(std::span<const std::string> args) {
  auto flags = Flags::Parse(
      args, {"issuer-key", "device-pub", "subject", "issuer", "node-scope", "valid-for", "out"});
  if (!flags) return usageError(flags.error());
  IssueTicketOptions options{.IssuerKey = flags->Get("issuer-key"),
                             .DevicePub = flags->Get("device-pub"),
                             .Subject = flags->Get("subject"),
                             .Issuer = flags->Get("issuer"),
                             .NodeScope = flags->All("node-scope"),
                             .Out = flags->Get("out")};
  if (const std::string valid_for = flags->Get("valid-for"); !valid_for.empty()) {
    auto d = parseDuration(valid_for);
    if (!d) return usageError(d.error());
    options.ValidFor = *d;
  }
  return fromResult(IssueTicket(options));
}

Outcome makePKI(std::span<const std::string> args) {
  auto flags = Flags::Parse(args, {"out-dir", "name", "ip", "days"});
  if (!flags) return usageError(flags.error());
  MakePKIOptions options{
      .OutDir = flags->Get("out-dir"), .Names = flags->All("name"), .IPs = flags->All("ip")};
  if (const std::string days = flags->Get("days"); !days.empty()) {
    auto n = parseCount(days);
    if (!n) return usageError(n.error());
    options.Days = *n;
  }
  return fromResult(MakePKI(options));
}

Outcome catalogKeys(std::span<const std::string> args) {
  auto flags = Flags::Parse(args, {"key"});
  if (!flags) return usageError(flags.error());
  CatalogKeysOptions options;
  for (const std::string& pair : flags->All("key")) {
    const size_t eq = pair.find('=');
    if (eq == std::string::npos || eq == 0 || eq + 1 == pair.size()) {
      return usageError(Errorf("--key %q: want ID=PUBLIC_KEY_FILE", pair));
    }
    options.PublicKeys[pair.substr(0, eq)] = pair.substr(eq + 1);
  }
  return fromResult(CatalogKeys(options));
}

Outcome serve(std::span<const std::string> args) {
  auto flags = Flags::Parse(args, {"config"});
  if (!flags) return usageError(flags.error());
  if (flags->Get("config").empty()) return usageError(Error::New("--config is required"));
  return {{}, Serve(flags->Get("config")), false};
}

using Command = std::function<Outcome(std::span<const std::string>)>;

const std::map<std::string, Command, std::less<>>& commands() {
  static const std::map<std::string, Command, std::less<>> kCommands = {
      {"keygen", keygen},          {"sign-catalog", signCatalog},
      {"issue-ticket", issueTicket}, {"make-pki", makePKI},
      {"catalog-keys", catalogKeys}, {"serve", serve},
  };
  return kCommands;
}

}  // namespace

std::string Usage() {
  return R"(usage: brisdal-node <command> [flags]

The node:
  serve --config FILE
      serves clients over TLS (TCP) and QUIC (UDP) on one address and port until
      SIGTERM or SIGINT, which send CLOSE to every session. FILE is a JSON object:
        listen                  "0.0.0.0:443"
        node_id                 optional; tickets with a node_scope must name it
        cert_chain_file         PEM chain, the node's certificate first (required)
        key_file                its PEM private key (required)
        ticket_issuer_key_file  the ticket issuer's public key file (required)
        tunnel_network          "10.77.0.0/24": first address the gateway, the rest
                                one per session
        mtu                     1400
        dns_servers             ["10.77.0.1"] (at least one)
        tun_name                "brisdal-node"
        max_sessions            256
        max_authenticating      32
        auth_timeout_ms         10000
        quic_datagrams          true; false: DATA on the CONNECT stream only
        rekey_interval_ms, rekey_packets, rekey_bytes   0: the defaults
        misbehave               {"fail_auth", "withhold_typeconfig",
                                 "close_after_records", "drop_datagrams"}: off
      Relative paths are taken from FILE's directory, where the first start also makes
      quic-reset-secret (mode 0600). Event-log lines go to stderr.

Tooling (each prints what it made and where):
  keygen --out PREFIX
      a new Ed25519 key pair: PREFIX.key (private) and PREFIX.pub (public), standard
      Base64, mode 0600; for the catalog signing key, the ticket issuer key, a device key
  sign-catalog --catalog FILE --key PRIVATE_KEY --key-id ID --out FILE
      signs a catalog object (JSON) over its canonical form; the signed document is
      checked with the clients' verifier before it is written
  issue-ticket --issuer-key PRIVATE_KEY --device-pub PUBLIC_KEY --subject SUB --out FILE
               [--issuer ISS] [--node-scope NODE_ID]... [--valid-for 24h]
      an EdDSA access ticket bound to the device key (valid from 5 minutes ago)
  make-pki --out-dir DIR (--name DNS_NAME | --ip ADDRESS)... [--days 365]
      a CA (DIR/ca.pem) and a node certificate chain and key for the names and
      addresses (DIR/node-chain.pem, DIR/node.key); prints the node's spki_pin
  catalog-keys --key ID=PUBLIC_KEY_FILE...
      prints the catalog_keys object of a connect request
)";
}

int Main(const std::vector<std::string>& args) {
  if (args.empty() || args[0] == "help" || args[0] == "--help" || args[0] == "-h") {
    std::fputs(Usage().c_str(), args.empty() ? stderr : stdout);
    return args.empty() ? kExitUsage : 0;
  }
  const auto& table = commands();
  auto command = table.find(args[0]);
  if (command == table.end()) {
    std::fprintf(stderr, "brisdal-node: unknown command %s\n\n%s", args[0].c_str(),
                 Usage().c_str());
    return kExitUsage;
  }
  const Outcome outcome = command->second(std::span(args).subspan(1));
  if (outcome.err) {
    if (!outcome.usage) {
      std::fprintf(stderr, "brisdal-node: %s\n", outcome.err.Text().c_str());
      return kExitFailure;
    }
    std::fprintf(stderr, "brisdal-node %s: %s\n\n%s", args[0].c_str(),
                 outcome.err.Text().c_str(), Usage().c_str());
    return kExitUsage;
  }
  std::fputs(outcome.report.c_str(), stdout);
  return 0;
}

}  // namespace brisdal::node
