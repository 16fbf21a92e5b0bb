/*
 * Reads, checks and writes compact tokens. ParseUnverified cuts the text at its dots and decodes
 * header and claims; VerifyEdDSA then checks the signature over the original characters, not over
 * data encoded again, so the token text must still be alive. The claims are available before any
 * signature check, so a caller that relies on them must run VerifyEdDSA first. SignEdDSA goes the
 * other way with the same segment coding.
 */
#include "core/auth/ticket/jwt.h"

#include <algorithm>
#include <array>

#include "base/encoding.h"
#include "base/errorf.h"
#include "base/json.h"
#include "core/auth/ticket/errors.h"

namespace brisdal::ticket {
namespace {

// The algorithms registered for JWS (RFC 7518) and EdDSA (RFC 8037).
constexpr std::array<std::string_view, 14> kKnownAlgorithms = {
    "HS256", "HS384", "HS512", "RS256", "RS384", "RS512", "ES256",
    "ES384", "ES512", "PS256", "PS384", "PS512", "EdDSA", "none"};

// The header of every token this system signs.
constexpr std::string_view kEdDSAHeader = R"({"alg":"EdDSA","typ":"JWT"})";

// Passing here means only that the name is a registered one, compared with its case: "none" and
// "HS256" get through and are turned away later by VerifyEdDSA.
Result<std::string> headerAlgorithm(const Bytes& header) {
  auto parsed = json::Parse(AsText(header));
  if (!parsed) return Fail(Errorf("could not JSON decode header: %v", parsed.error()));
  if (!parsed->IsObject()) {
    return Fail(Errorf("could not JSON decode header: header is a JSON %s", parsed->KindName()));
  }
  const json::Value* alg = parsed->Find("alg");
  if (alg == nullptr || !alg->IsString())
    return Fail(Error::New("signing method (alg) is unspecified"));
  const std::string& name = alg->AsString();
  if (std::find(kKnownAlgorithms.begin(), kKnownAlgorithms.end(), name) == kKnownAlgorithms.end()) {
    return Fail(Errorf("signing method %q is unavailable", name));
  }
  return name;
}

}  // namespace

std::string EncodeSegment(ByteView data) {
  std::string text = Base64Encode(data);
  while (!text.empty() && text.back() == '=') text.pop_back();
  // The bytes FB FF FE are "+//+" in standard Base64 and become "-__-" here.
  std::replace(text.begin(), text.end(), '+', '-');
  std::replace(text.begin(), text.end(), '/', '_');
  return text;
}

Result<Bytes> DecodeSegment(std::string_view segment) {
  // The standard decoder does the work once the URL alphabet is mapped back; the
  // characters that belong only to the standard form are refused first.
  const size_t bad = segment.find_first_of("+/=");
  // Four characters carry three bytes, so two or three left over carry one or two bytes, but a
  // single one holds only six bits and can't end a segment. A length of 5 is therefore refused,
  // and the error points at byte 4, the last one.
  if (bad != std::string_view::npos || segment.size() % 4 == 1) {
    const size_t at = bad != std::string_view::npos ? bad : segment.size() - 1;
    return Fail(Errorf("illegal base64 data at input byte %d", at));
  }
  std::string text(segment);
  std::replace(text.begin(), text.end(), '-', '+');
  std::replace(text.begin(), text.end(), '_', '/');
  // Restores the padding: 6 characters get two signs. The outer remainder makes a length of 8 add
  // none instead of four.
  text.append((4 - text.size() % 4) % 4, '=');
  return Base64Decode(text);
}

Result<Token> ParseUnverified(std::string_view token) {
  const size_t first = token.find('.');
  // Without a first dot, second is npos as well, so the test below covers either missing dot; its
  // other half refuses a third one.
  const size_t second = first == std::string_view::npos ? first : token.find('.', first + 1);
  if (second == std::string_view::npos || token.find('.', second + 1) != std::string_view::npos) {
    return Fail(Error::New("token contains an invalid number of segments"));
  }
  auto header = DecodeSegment(token.substr(0, first));
  if (!header) return Fail(Errorf("could not base64 decode header: %v", header.error()));
  auto algorithm = headerAlgorithm(*header);
  if (!algorithm) return Fail(algorithm.error());
  // In "aa.bbb.c" first is 2 and second is 6: the claims are the 3 characters from index 3, and
  // the signed text is the first 6, "aa.bbb".
  auto claims = DecodeSegment(token.substr(first + 1, second - first - 1));
  if (!claims) return Fail(Errorf("could not base64 decode claim: %v", claims.error()));
  return Token{std::move(*algorithm), std::move(*claims), token.substr(0, second),
               token.substr(second + 1)};
}

Error VerifyEdDSA(const Token& token, const keys::Ed25519PublicKey& key) {
  // The name comes from the token itself, so it is compared before the key is used; a token that
  // declares another algorithm is never tried as Ed25519.
  if (token.Algorithm != kAlgEdDSA) {
    return Errorf("%w: signing method %q is not EdDSA", kTicketSignatureInvalid, token.Algorithm);
  }
  auto signature = DecodeSegment(token.SignatureSegment);
  if (!signature) return Errorf("%w: %v", kTicketSignatureInvalid, signature.error());
  if (!keys::Ed25519Verify(key, AsBytes(token.SigningInput), *signature)) {
    return kTicketSignatureInvalid;
  }
  return Error();
}

Result<std::string> SignEdDSA(std::string_view claims_json, ByteView private_key) {
  // The signature covers the encoded text with its dot. The claims are not parsed here, so
  // malformed JSON would be signed as it stands.
  std::string input =
      EncodeSegment(AsBytes(kEdDSAHeader)) + "." + EncodeSegment(AsBytes(claims_json));
  auto signature = keys::Ed25519Sign(private_key, AsBytes(input));
  if (!signature) return Fail(signature.error());
  return input + "." + EncodeSegment(*signature);
}

}  // namespace brisdal::ticket
