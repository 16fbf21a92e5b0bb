// Compact JSON Web Tokens (RFC 7519): three base64url segments without padding,
// header "." claims "." signature, of which this system signs and verifies only EdDSA
// (Ed25519) and reads the rest.
//
// Errors of ParseUnverified: "token contains an invalid number of segments", "could
// not base64 decode header: %v", "could not JSON decode header: %v", "signing method
// (alg) is unspecified", "signing method %q is unavailable" (not a registered JWS
// algorithm), "could not base64 decode claim: %v". VerifyEdDSA: kTicketSignatureInvalid,
// wrapped with the reason when the algorithm or the signature's encoding is wrong.
// Thread-safety: pure functions. A Token's views point into the token text.
#pragma once

#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/error.h"
#include "core/keys/ed25519.h"

namespace brisdal::ticket {

inline constexpr std::string_view kAlgEdDSA = "EdDSA";

struct Token {
  std::string Algorithm;              // the header's "alg"
  Bytes Claims;                       // the decoded claims segment (JSON text)
  std::string_view SigningInput;      // header and claims segments with their dot
  std::string_view SignatureSegment;  // the third segment, still encoded
};

// Splits and decodes a token without looking at its signature.
Result<Token> ParseUnverified(std::string_view token);

// Checks that the token is EdDSA and signed by key.
Error VerifyEdDSA(const Token& token, const keys::Ed25519PublicKey& key);

// A token with the header {"alg":"EdDSA","typ":"JWT"} and the given claims JSON,
// signed with a 64-byte Ed25519 private key (how an issuer makes tickets).
Result<std::string> SignEdDSA(std::string_view claims_json, ByteView private_key);

// base64url without padding, as every segment is written.
std::string EncodeSegment(ByteView data);
Result<Bytes> DecodeSegment(std::string_view segment);

}  // namespace brisdal::ticket
