/*
 * Covers the token layer beneath ticket verification: unpadded base64url segments, reading claims
 * without checking a signature, and signing with Ed25519. Two helpers put tokens together from raw
 * header and claims text, which allows malformed and unsigned ones. Each malformed token must give
 * an error that matches kInvalidAccessTicket, whichever step refused it.
 */
#include "core/auth/ticket/jwt.h"

#include <gtest/gtest.h>

#include <string>

#include "core/auth/ticket/claims.h"
#include "core/auth/ticket/errors.h"

namespace brisdal::ticket {
namespace {

std::string segment(std::string_view text) { return EncodeSegment(AsBytes(text)); }

// No key is involved: sig is appended as given, so these tokens serve the parsing steps and not
// signature checks.
std::string token(std::string_view header, std::string_view claims, std::string_view sig = "c2ln") {
  return segment(header) + "." + segment(claims) + "." + std::string(sig);
}

TEST(JWTSegment, UrlAlphabetWithoutPadding) {
  const Bytes data = {0xfb, 0xff, 0xbf, 0x01};
  const std::string text = EncodeSegment(data);
  // The first three bytes split into the 6-bit values 62, 63, 62, 63, the two places where the URL
  // alphabet differs from the standard one. The lone fourth byte gives two characters, with no
  // padding after them.
  EXPECT_EQ(text, "-_-_AQ");
  EXPECT_EQ(DecodeSegment(text).value(), data);
  EXPECT_FALSE(DecodeSegment("+_-_AQ").has_value());
  EXPECT_FALSE(DecodeSegment("-_-_AQ==").has_value());
  // Five characters are one group of four and one left over, whose 6 bits cannot make up a byte.
  EXPECT_FALSE(DecodeSegment("AAAAA").has_value());
  EXPECT_TRUE(DecodeSegment("").value().empty());
}

TEST(PeekClaims, ReadsWithoutVerifying) {
  // Signed by nobody, long expired: peeking does not care.
  const std::string t = token(R"({"alg":"EdDSA","typ":"JWT"})", R"({
      "iss":"cp","sub":"user-7","aud":"nodes","exp":1000,"nbf":999.5,"iat":998,
      "jti":"t-1","device_id":"dev-1","role":"user","permissions":["connect","stats"],
      "locations":["de-fra"],"NODE_SCOPE":["n1","n2"],"protocol_version":"1",
      "device_pub":"AQID","unknown":{"ignored":true}})");
  auto c = PeekClaims(t);
  ASSERT_TRUE(c.has_value()) << c.error().Text();
  EXPECT_EQ(c->Issuer, "cp");
  EXPECT_EQ(c->Subject, "user-7");
  // The claim may be a single text or a list; a single text reads as a list of one.
  EXPECT_EQ(c->Audience, std::vector<std::string>{"nodes"});
  EXPECT_EQ(c->ExpiresAt, Time::FromUnix(1000));
  // The claim is 999.5, and its half second is kept as nanoseconds.
  EXPECT_EQ(c->NotBefore, Time::FromUnix(999, 500'000'000));
  EXPECT_EQ(c->IssuedAt, Time::FromUnix(998));
  EXPECT_EQ(c->ID, "t-1");
  EXPECT_EQ(c->DeviceID, "dev-1");
  EXPECT_EQ(c->Role, "user");
  EXPECT_TRUE(c->HasPermission("stats"));
  EXPECT_FALSE(c->HasPermission("admin"));
  EXPECT_EQ(c->Locations, std::vector<std::string>{"de-fra"});
  EXPECT_EQ(c->NodeScope, (std::vector<std::string>{"n1", "n2"}));
  EXPECT_EQ(c->ProtocolVer, "1");
  EXPECT_EQ(c->DevicePub, (Bytes{1, 2, 3}));

  // RS256 passes here because peeking only needs an algorithm name it knows; an unknown name is
  // refused, as the table of malformed tickets shows.
  auto list = PeekClaims(token(R"({"alg":"RS256"})", R"({"aud":["a","b"]})"));
  ASSERT_TRUE(list.has_value());
  EXPECT_EQ(list->Audience, (std::vector<std::string>{"a", "b"}));
  // A missing exp has no value at all, so a caller can tell it from an expiry in the past.
  EXPECT_FALSE(list->ExpiresAt.has_value());
}

TEST(PeekClaims, MalformedTickets) {
  const std::string ok_header = R"({"alg":"EdDSA"})";
  struct Case {
    const char* name;
    std::string ticket;
    // Left empty where only the kind of error is checked and the wording stays open.
    std::string want;
  };
  // Input bytes are counted from 0, so the plus sign in a+b is at byte 1. The expiry 1e300 is a
  // valid JSON number but too large for a time, hence a range error and not a type error.
  const Case cases[] = {
      {"two segments", segment(ok_header) + "." + segment("{}"),
       "invalid access ticket: token contains an invalid number of segments"},
      {"four segments", token(ok_header, "{}") + ".x",
       "invalid access ticket: token contains an invalid number of segments"},
      {"header not base64url", "a+b." + segment("{}") + ".s",
       "invalid access ticket: could not base64 decode header: illegal base64 data at input byte "
       "1"},
      {"header not JSON", token("{", "{}"), ""},
      {"header not an object", token("[]", "{}"),
       "invalid access ticket: could not JSON decode header: header is a JSON array"},
      {"no algorithm", token("{}", "{}"),
       "invalid access ticket: signing method (alg) is unspecified"},
      {"unknown algorithm", token(R"({"alg":"XYZ"})", "{}"),
       "invalid access ticket: signing method \"XYZ\" is unavailable"},
      {"claims not JSON", token(ok_header, "nope"), ""},
      {"claims not an object", token(ok_header, "[1]"), ""},
      {"expiry as text", token(ok_header, R"({"exp":"soon"})"),
       "invalid access ticket: invalid type for claim exp"},
      {"expiry far away", token(ok_header, R"({"exp":1e300})"),
       "invalid access ticket: claim exp out of range"},
      {"audience of numbers", token(ok_header, R"({"aud":[1]})"),
       "invalid access ticket: invalid type for claim aud"},
  };
  for (const Case& c : cases) {
    auto claims = PeekClaims(c.ticket);
    ASSERT_FALSE(claims.has_value()) << c.name;
    EXPECT_TRUE(Is(claims.error(), kInvalidAccessTicket)) << c.name;
    if (!c.want.empty()) {
      EXPECT_EQ(claims.error().Text(), c.want) << c.name;
    }
  }
}

TEST(SignEdDSA, VerifiesWithTheIssuerKeyOnly) {
  const Bytes issuer = keys::GenerateEd25519Key().value();
  auto t = SignEdDSA(R"({"sub":"x"})", issuer);
  ASSERT_TRUE(t.has_value());
  auto parsed = ParseUnverified(*t).value();
  EXPECT_EQ(parsed.Algorithm, "EdDSA");
  // The claims come back byte for byte as they were signed, not written anew from parsed JSON.
  EXPECT_EQ(AsText(parsed.Claims), R"({"sub":"x"})");
  // An error value is returned, so false means that the signature holds.
  EXPECT_FALSE(VerifyEdDSA(parsed, keys::Ed25519PublicKeyOf(issuer)));
  const auto other = keys::Ed25519PublicKeyOf(keys::GenerateEd25519Key().value());
  EXPECT_EQ(VerifyEdDSA(parsed, other), kTicketSignatureInvalid);
}

}  // namespace
}  // namespace brisdal::ticket
