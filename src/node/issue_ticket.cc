/*
 * Issues an access ticket: a set of claims bound to a device's public key, signed with the
 * issuer's Ed25519 key and written to a file. IssueTicket checks the options and prefixes the
 * errors, while issue does the work. The claims are complete and encoded before the private key is
 * read, so that key is in memory only for the signature. The returned text describes the ticket
 * and does not contain it.
 */
#include <sys/types.h>

#include "base/encoding.h"
#include "base/errorf.h"
#include "base/json.h"
#include "base/random.h"
#include "base/time_rfc3339.h"
#include "core/auth/ticket/jwt.h"
#include "core/keys/wipe.h"
#include "node/key_file.h"
#include "node/tools.h"
#include "recoverylog/durable_file.h"

namespace brisdal::node {
namespace {

constexpr mode_t kTicketMode = 0600;  // a ticket is a credential

// The claims this issuer writes; times as seconds since 1970. No "iat": a node whose
// clock lags would refuse a ticket "used before issued" although "nbf" allows it.
struct IssuedClaims {
  std::string Issuer{};
  std::string Subject{};
  int64_t ExpiresAt = 0;
  int64_t NotBefore = 0;
  std::string ID{};
  std::vector<std::string> NodeScope{};
  Bytes DevicePub{};

  template <class V>
  void JsonFields(V& v) {
    // An empty issuer or node scope is left out of the JSON altogether; the other claims are
    // written even when empty.
    v("iss", Issuer, json::kOmitEmpty);
    v("sub", Subject);
    v("exp", ExpiresAt);
    v("nbf", NotBefore);
    v("jti", ID);
    v("node_scope", NodeScope, json::kOmitEmpty);
    v("device_pub", DevicePub);
  }
};

Result<std::string> issue(const IssueTicketOptions& options) {
  auto device = ReadPublicKey(options.DevicePub);
  if (!device) return Fail(device.error());
  // Sixteen random bytes become a ticket ID of 32 hex digits.
  auto id = RandomBytes(16);
  if (!id) return Fail(id.error());
  // A default-made Now stands for the current time. It is read once, so both time claims start
  // from the same instant.
  const Time now = options.Now == Time() ? Time::Now() : options.Now;
  const Time expires = now + options.ValidFor;
  IssuedClaims claims{.Issuer = options.Issuer,
                      .Subject = options.Subject,
                      .ExpiresAt = expires.Unix(),
                      .NotBefore = (now - kTicketBackdate).Unix(),
                      .ID = HexEncode(*id),
                      .NodeScope = options.NodeScope,
                      .DevicePub = Bytes(device->begin(), device->end())};
  auto claims_json = json::Encode(claims);
  if (!claims_json) return Fail(claims_json.error());
  auto key = ReadPrivateKey(options.IssuerKey);
  if (!key) return Fail(key.error());
  auto ticket = ticket::SignEdDSA(*claims_json, *key);
  // Wiped before the result is looked at, so the key is cleared when signing fails too.
  keys::Wipe(*key);
  if (!ticket) return Fail(ticket.error());
  if (Error err = recoverylog::ReplaceFile(options.Out, *ticket + "\n", kTicketMode)) {
    return Fail(err);
  }
  std::string scope = "any node";
  if (!options.NodeScope.empty()) {
    scope.clear();
    // The comma goes in front of each name but the first: "a" and "b" give "a,b".
    for (const auto& node : options.NodeScope) scope += (scope.empty() ? "" : ",") + node;
  }
  // The ticket is already on disk here, so an expiry that cannot be formatted shows as "?" and
  // does not turn the call into a failure.
  return Sprintf("access ticket: %s (sub %q, device key %s, %s, expires %s)\n", options.Out,
                 options.Subject, options.DevicePub, scope, FormatRfc3339(expires).value_or("?"));
}

}  // namespace

Result<std::string> IssueTicket(const IssueTicketOptions& options) {
  if (options.IssuerKey.empty() || options.DevicePub.empty() || options.Subject.empty() ||
      options.Out.empty()) {
    return Fail(Error::New(
        "issue-ticket: --issuer-key, --device-pub, --subject and --out are required"));
  }
  // Zero is refused too, as such a ticket would expire at the moment it is issued.
  if (options.ValidFor <= std::chrono::seconds(0)) {
    return Fail(Error::New("issue-ticket: the validity must be positive"));
  }
  auto report = issue(options);
  if (!report) return Fail(Errorf("issue-ticket: %w", report.error()));
  return report;
}

}  // namespace brisdal::node
