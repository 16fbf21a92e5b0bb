/*
 * Turns the JSON text of a ticket's claims into Claims in two steps: the text is decoded into
 * WireClaims, then the claims that may take several forms are converted one at a time. The first
 * claim of a wrong form ends the decode, so a caller gets either complete Claims or an error.
 * Times are converted but not compared with a clock, and no signature is looked at; both are left
 * to the caller.
 */
#include "core/auth/ticket/claims.h"

#include <algorithm>
#include <cmath>

#include "base/errorf.h"
#include "base/json.h"
#include "core/auth/ticket/errors.h"
#include "core/auth/ticket/jwt.h"

namespace brisdal::ticket {
namespace {

// The claims as JSON carries them; the registered ones with more than one form are
// kept as parsed and converted afterwards.
struct WireClaims {
  std::string iss;
  std::string sub;
  json::Value aud;
  json::Value exp;
  json::Value nbf;
  json::Value iat;
  std::string jti;
  std::string device_id;
  std::string role;
  std::vector<std::string> permissions;
  std::vector<std::string> locations;
  std::vector<std::string> node_scope;
  std::string protocol_version;
  Bytes device_pub;

  template <class V>
  void JsonFields(V& v) {
    v("iss", iss);
    v("sub", sub);
    v("aud", aud);
    v("exp", exp);
    v("nbf", nbf);
    v("iat", iat);
    v("jti", jti);
    v("device_id", device_id);
    v("role", role);
    v("permissions", permissions);
    v("locations", locations);
    v("node_scope", node_scope);
    v("protocol_version", protocol_version);
    v("device_pub", device_pub);
  }
};

Error claimTypeError(std::string_view claim) { return Errorf("invalid type for claim %s", claim); }

// A NumericDate: seconds since 1970, possibly with a fraction. Dates beyond some
// 30,000 years either way are refused rather than overflow the time arithmetic.
Result<std::optional<Time>> numericDate(const json::Value& v, std::string_view claim) {
  constexpr double kLimit = 1e12;
  // A null date is an empty optional, not an error; checkTimes decides which dates a ticket must
  // have.
  if (v.IsNull()) return std::optional<Time>();
  if (!v.IsNumber()) return Fail(claimTypeError(claim));
  const double seconds = v.AsDouble();
  // The comparison is negated so that NaN, which fails every comparison, is refused too. The bound
  // also keeps the cast to int64_t below in range.
  if (!(std::fabs(seconds) <= kLimit)) return Fail(Errorf("claim %s out of range", claim));
  if (auto whole = v.AsInt64()) return std::optional<Time>(Time::FromUnix(*whole));
  // Rounding down rather than toward zero keeps the nanosecond part from going negative: 1.5 gives
  // second 1 and 500,000,000 ns, and -1.25 gives second -2 and 750,000,000 ns.
  const double floor = std::floor(seconds);
  return std::optional<Time>(
      Time::FromUnix(static_cast<int64_t>(floor), std::llround((seconds - floor) * 1e9)));
}

// Brings the accepted forms to one list: null gives an empty list, "a" gives a list of one, and
// ["a", 1] is refused as a whole because of its second item.
Result<std::vector<std::string>> audience(const json::Value& v) {
  if (v.IsNull()) return std::vector<std::string>();
  if (v.IsString()) return std::vector<std::string>{v.AsString()};
  if (!v.IsArray()) return Fail(claimTypeError("aud"));
  std::vector<std::string> out;
  for (const json::Value& item : v.Items()) {
    if (!item.IsString()) return Fail(claimTypeError("aud"));
    out.push_back(item.AsString());
  }
  return out;
}

}  // namespace

bool Claims::HasPermission(std::string_view permission) const {
  // The match is exact, including case, and an empty list grants nothing.
  return std::find(Permissions.begin(), Permissions.end(), permission) != Permissions.end();
}

Result<Claims> DecodeClaims(std::string_view text) {
  auto wire = json::Decode<WireClaims>(text);
  if (!wire) return Fail(wire.error());
  Claims c;
  // When several of these claims are wrong, the order aud, exp, nbf, iat decides which error is
  // reported.
  auto aud = audience(wire->aud);
  if (!aud) return Fail(aud.error());
  auto exp = numericDate(wire->exp, "exp");
  if (!exp) return Fail(exp.error());
  auto nbf = numericDate(wire->nbf, "nbf");
  if (!nbf) return Fail(nbf.error());
  auto iat = numericDate(wire->iat, "iat");
  if (!iat) return Fail(iat.error());
  c.Issuer = std::move(wire->iss);
  c.Subject = std::move(wire->sub);
  c.Audience = std::move(*aud);
  c.ExpiresAt = *exp;
  c.NotBefore = *nbf;
  c.IssuedAt = *iat;
  c.ID = std::move(wire->jti);
  c.DeviceID = std::move(wire->device_id);
  c.Role = std::move(wire->role);
  c.Permissions = std::move(wire->permissions);
  c.Locations = std::move(wire->locations);
  c.NodeScope = std::move(wire->node_scope);
  c.ProtocolVer = std::move(wire->protocol_version);
  // A key of any length passes here; VerifyTicket checks the size before the bytes are used as a
  // key.
  c.DevicePub = std::move(wire->device_pub);
  return c;
}

Result<Claims> PeekClaims(std::string_view ticket) {
  auto token = ParseUnverified(ticket);
  // The cause is added as text, so callers can test only for kInvalidAccessTicket.
  if (!token) return Fail(Errorf("%w: %v", kInvalidAccessTicket, token.error()));
  auto claims = DecodeClaims(AsText(token->Claims));
  if (!claims) return Fail(Errorf("%w: %v", kInvalidAccessTicket, claims.error()));
  return claims;
}

}  // namespace brisdal::ticket
