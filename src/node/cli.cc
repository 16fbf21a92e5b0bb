#include "node/cli.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <span>
#include <string_view>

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

struct Command {
  std::string_view name;
  std::string_view synopsis;     // the flags, after the command's name
  std::string_view description;  // indented, one or more lines
  Outcome (*run)(std::span<const std::string>);
};

constexpr Command kServe = {"serve", "--config FILE", R"(      serves clients over TLS (TCP) and QUIC (UDP) on one address and port until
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
        max_authenticating      32; when full, a newcomer ends the oldest
        max_authenticating_per_source   8, from one IPv4 address or IPv6 /64; also
                                the share of TLS and QUIC handshakes per source
        first_message_timeout_ms        2000, for the transport handshake and from
                                accept to the session's first message
        auth_timeout_ms         10000
        log_file                "" (none); else the event log's file, rotated at
                                3 MiB with 5 files kept, secrets redacted
        quic_datagrams          true; false: DATA on the CONNECT stream only
        rekey_interval_ms, rekey_packets, rekey_bytes   0: the defaults
        misbehave               {"fail_auth", "withhold_typeconfig",
                                 "close_after_records", "drop_datagrams"}: off
      Relative paths are taken from FILE's directory, where the first start also makes
      quic-reset-secret (mode 0600). Event-log lines go to standard error, and to
      log_file when set; refused connections and failed handshakes
      are logged once per source and counted, one summary a minute.

      Under systemd, standard error is the journal (journalctl -u brisdal-node);
      a unit for it:
        [Unit]
        Description=Brisdal node
        After=network-online.target
        Wants=network-online.target
        [Service]
        ExecStart=/usr/bin/brisdal-node serve --config /etc/brisdal/node.json
        KillSignal=SIGTERM
        Restart=on-failure
        LimitNOFILE=65536
        [Install]
        WantedBy=multi-user.target
      It runs as root (it makes its tunnel device and sets its address).
)",
                          serve};

// The tooling; each prints what it made and where.
constexpr Command kTools[] = {
    {"keygen", "--out PREFIX", R"(      a new Ed25519 key pair: PREFIX.key (private) and PREFIX.pub (public), standard
      Base64, mode 0600; for the catalog signing key, the ticket issuer key, a device key
)",
     keygen},
    {"sign-catalog", "--catalog FILE --key PRIVATE_KEY --key-id ID --out FILE",
     R"(      signs a catalog object (JSON) over its canonical form; the signed document is
      checked with the clients' verifier before it is written
)",
     signCatalog},
    {"issue-ticket",
     "--issuer-key PRIVATE_KEY --device-pub PUBLIC_KEY --subject SUB --out FILE\n"
     "               [--issuer ISS] [--node-scope NODE_ID]... [--valid-for 24h]",
     "      an EdDSA access ticket bound to the device key (valid from 5 minutes ago)\n", issueTicket},
    {"make-pki", "--out-dir DIR (--name DNS_NAME | --ip ADDRESS)... [--days 365]",
     R"(      a CA (DIR/ca.pem) and a node certificate chain and key for the names and
      addresses (DIR/node-chain.pem, DIR/node.key); prints the node's spki_pin
)",
     makePKI},
    {"catalog-keys", "--key ID=PUBLIC_KEY_FILE...", "      prints the catalog_keys object of a connect request\n",
     catalogKeys},
};

const Command* findCommand(std::string_view name) {
  if (name == kServe.name) return &kServe;
  for (const Command& c : kTools) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

std::string describe(const Command& c) { return Sprintf("  %s %s\n%s", c.name, c.synopsis, c.description); }

std::string commandUsage(const Command& c) {
  return Sprintf("usage: brisdal-node %s %s\n\n%s", c.name, c.synopsis, c.description);
}

bool asksForHelp(std::span<const std::string> args) {
  return std::any_of(args.begin(), args.end(), [](const std::string& a) { return a == "--help" || a == "-h"; });
}

// One line naming what is wrong, and where the help is.
int usageFailure(const std::string& where, const Error& err, const std::string& help) {
  std::fprintf(stderr, "%s: %s (%s --help)\n", where.c_str(), err.Text().c_str(), help.c_str());
  return kExitUsage;
}

}  // namespace

std::string Usage() {
  std::string out = "usage: brisdal-node <command> [flags]\n\nThe node:\n" + describe(kServe);
  out += "\nTooling (each prints what it made and where):\n";
  for (const Command& c : kTools) out += describe(c);
  out += "\nbrisdal-node <command> --help describes one command.\n";
  return out;
}

int Main(const std::vector<std::string>& args) {
  if (args.empty() || args[0] == "help" || args[0] == "--help" || args[0] == "-h") {
    std::fputs(Usage().c_str(), args.empty() ? stderr : stdout);
    return args.empty() ? kExitUsage : 0;
  }
  const Command* command = findCommand(args[0]);
  if (command == nullptr) {
    return usageFailure("brisdal-node", Errorf("unknown command %s", args[0]), "brisdal-node");
  }
  const std::span<const std::string> rest = std::span(args).subspan(1);
  if (asksForHelp(rest)) {
    std::fputs(commandUsage(*command).c_str(), stdout);
    return 0;
  }
  const Outcome outcome = command->run(rest);
  if (outcome.err && outcome.usage) {
    return usageFailure("brisdal-node " + args[0], outcome.err, "brisdal-node " + args[0]);
  }
  if (outcome.err) {
    std::fprintf(stderr, "brisdal-node: %s\n", outcome.err.Text().c_str());
    return kExitFailure;
  }
  std::fputs(outcome.report.c_str(), stdout);
  return 0;
}

}  // namespace brisdal::node
