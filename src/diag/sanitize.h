// Redaction: what keeps credentials and key material out of the event log's memory,
// file and live subscribers. Everything logged passes through Sanitize first.
//
// Five rules run in order, each rewriting every non-overlapping match left to right:
//   1. PEM private-key blocks ("-----BEGIN ... PRIVATE KEY-----" to the nearest END
//      marker of the same form, across lines, or to the end of the text when there is
//      none)                                           -> "[REDACTED_PRIVATE_KEY]"
//   2. "Authorization: Bearer <credential>"            -> the header words, "[REDACTED]"
//   3. access tokens (kUserAccessTokenPrefix or kNodeAccessTokenPrefix, then 12 or more
//      token characters) and "access_ticket" with ":" or "=" (and the quotes of a JSON
//      member) before 12 or more token characters     -> the prefix part, "[REDACTED]"
//   4. JSON web tokens (eyJ... three dot-separated runs) -> "[REDACTED_JWT]"
//   5. seed/secret/private_key, alone or as the last word of a compound key
//      (client_secret, device_private_key), ":" or "=" (JSON quotes allowed), then 16 or
//      more hex or Base64 characters                  -> "<key>=[REDACTED]"
// Rules 2, 3 and 5 ignore letter case, including the two non-ASCII letters that Unicode
// case folding maps to ASCII (U+017F to s, U+212A to k). The result is then cut to 2,000
// bytes with "…[truncated]" appended when it was longer, and trimmed of white space.
//
// The rules look at bytes, not UTF-8 characters, so an invalid byte inside a credential
// cannot end a match early and leave the rest in clear.
//
// Thread-safety: a pure function (the compiled rules are shared and immutable).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace brisdal::diag {

// The service's two access-token prefixes (rule 3).
inline constexpr std::string_view kUserAccessTokenPrefix = "user_access_";
inline constexpr std::string_view kNodeAccessTokenPrefix = "node_access_";

inline constexpr size_t kMaxSanitizedBytes = 2000;
inline constexpr std::string_view kTruncatedMarker = "\u2026[truncated]";

std::string Sanitize(std::string_view text);

}  // namespace brisdal::diag
