// The claims of an access ticket, and reading them from a ticket without verifying it.
//
// PeekClaims is advisory: the client uses it before dialling (NodeScope narrows the
// nodes it tries); only the node's VerifyTicket decides. It decodes the token as
// ParseUnverified does (the header must still be well formed and name a known
// algorithm) and ignores the signature and every time claim.
//
// Errors: PeekClaims "invalid access ticket" wrapped with the decoder's error
// ("%w: %v"). DecodeClaims follows base/json.h (keys matched without regard to case,
// unknown keys ignored) and adds "invalid type for claim %s" for a time claim that is
// not a number or an "aud" that is neither a text nor a list of texts, and "claim %s
// out of range" for a time more than 10^12 seconds away from 1970.
// Thread-safety: plain values and pure functions.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/error.h"
#include "base/time.h"

namespace brisdal::ticket {

struct Claims {
  // Registered claims (RFC 7519).
  std::string Issuer;                 // "iss"
  std::string Subject;                // "sub"
  std::vector<std::string> Audience;  // "aud": one text or a list
  std::optional<Time> ExpiresAt;      // "exp", seconds since 1970 (fractions allowed)
  std::optional<Time> NotBefore;      // "nbf"
  std::optional<Time> IssuedAt;       // "iat"
  std::string ID;                     // "jti"

  std::string DeviceID;                  // "device_id"
  std::string Role;                      // "role"
  std::vector<std::string> Permissions;  // "permissions"
  std::vector<std::string> Locations;    // "locations"
  std::vector<std::string> NodeScope;    // "node_scope"
  std::string ProtocolVer;               // "protocol_version"
  Bytes DevicePub;                       // "device_pub", standard Base64 in JSON

  bool HasPermission(std::string_view permission) const;
};

Result<Claims> DecodeClaims(std::string_view json);

Result<Claims> PeekClaims(std::string_view ticket);

}  // namespace brisdal::ticket
