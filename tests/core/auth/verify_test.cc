/*
 * Drives ticket verification from a signed token to accepted claims at a fixed time, first alone
 * and then inside a whole auth payload, where the device's own signature joins in. The fixture has
 * one issuer key and one device key, and ticket() ties them together by naming the device's public
 * key in claims the issuer signs. Each refused ticket must match the general kind
 * kInvalidAccessTicket and, where its row names one, a specific kind too.
 */
#include "core/auth/ticket/verify.h"

#include <gtest/gtest.h>

#include <string>

#include "base/encoding.h"
#include "base/errorf.h"
#include "core/auth/ticket/auth_payload.h"
#include "core/auth/ticket/errors.h"
#include "core/auth/ticket/jwt.h"

namespace brisdal::ticket {
namespace {

// The time limits in the tickets are chosen around this second, so no result depends on the real
// clock; the default expiry is 600 seconds later.
constexpr int64_t kNow = 1'700'000'000;

std::string segment(std::string_view text) { return EncodeSegment(AsBytes(text)); }

class VerifyTest : public ::testing::Test {
 protected:
  // A ticket signed by the issuer for the device, with extra claims spliced in.
  std::string ticket(std::string_view extra = R"("exp":1700000600)") {
    // extra needs at least one member and no comma at either end: it lands between a comma and the
    // closing brace, where an empty text would leave invalid JSON.
    const std::string claims =
        Sprintf(R"({"sub":"u","device_pub":"%s",%s})", Base64Encode(device_pub_), extra);
    return SignEdDSA(claims, issuer_).value();
  }

  Result<Claims> verify(const std::string& t) {
    return VerifyTicket(t, keys::Ed25519PublicKeyOf(issuer_), Time::FromUnix(kNow));
  }

  Bytes issuer_ = keys::GenerateEd25519Key().value();
  Bytes device_ = keys::GenerateEd25519Key().value();
  // Computed from device_, so it must be declared after it.
  keys::Ed25519PublicKey device_pub_ = keys::Ed25519PublicKeyOf(device_);
};

TEST_F(VerifyTest, GoodTicket) {
  // nbf equals kNow here, so a ticket is valid from that very second on.
  auto c = verify(ticket(R"("exp":1700000600,"nbf":1700000000,"iat":1699999999)"));
  ASSERT_TRUE(c.has_value()) << c.error().Text();
  EXPECT_EQ(c->Subject, "u");
  EXPECT_EQ(c->DevicePub, Bytes(device_pub_.begin(), device_pub_.end()));
}

TEST_F(VerifyTest, RefusedTickets) {
  const Bytes stranger = keys::GenerateEd25519Key().value();
  // This device key decodes to three bytes, while an Ed25519 public key has 32.
  const std::string claims = R"({"exp":1700000600,"device_pub":"AQID"})";
  std::string tampered = ticket();
  // Picks the second character of the claims segment. The segment stays valid base64url, but its
  // first byte changes from an opening brace to x, so the claims are no longer JSON. The row still
  // expects the signature error, which means the signature is checked before the claims are
  // parsed.
  char& flipped = tampered[tampered.find('.') + 2];
  flipped = flipped == 'A' ? 'B' : 'A';
  struct Case {
    const char* name;
    std::string ticket;
    Error kind;  // empty: a decoding error
  };
  // An expiry equal to kNow already counts as expired, so a ticket lives from nbf up to but not
  // including exp.
  const Case cases[] = {
      {"other issuer", SignEdDSA(R"({"exp":1700000600})", stranger).value(),
       kTicketSignatureInvalid},
      {"tampered claims", tampered, kTicketSignatureInvalid},
      {"not EdDSA", segment(R"({"alg":"HS256"})") + "." + segment(claims) + ".c2ln",
       kTicketSignatureInvalid},
      {"expired", ticket(R"("exp":1700000000)"), kTicketExpired},
      {"no expiry", ticket(R"("nbf":1)"), kTicketExpiryMissing},
      {"not yet valid", ticket(R"("exp":1700000600,"nbf":1700000001)"), kTicketNotValidYet},
      {"issued in the future", ticket(R"("exp":1700000600,"iat":1700000060.5)"),
       kTicketUsedBeforeIssued},
      {"device key cut short", SignEdDSA(claims, issuer_).value(), kTicketDeviceKeyMissing},
      {"no device key", SignEdDSA(R"({"exp":1700000600})", issuer_).value(),
       kTicketDeviceKeyMissing},
      {"not a token", "nonsense", Error()},
      {"claims not JSON", SignEdDSA("nope", issuer_).value(), Error()},
  };
  for (const Case& c : cases) {
    auto got = verify(c.ticket);
    ASSERT_FALSE(got.has_value()) << c.name;
    EXPECT_TRUE(Is(got.error(), kInvalidAccessTicket)) << c.name << ": " << got.error().Text();
    // An empty Error is false, so the rows for decoding failures skip the specific check.
    if (c.kind) {
      EXPECT_TRUE(Is(got.error(), c.kind)) << c.name << ": " << got.error().Text();
    }
  }
}

TEST_F(VerifyTest, WholeAuthPayload) {
  const Bytes transcript(90, 0x33);
  const auto issuer_pub = keys::Ed25519PublicKeyOf(issuer_);
  const Time now = Time::FromUnix(kNow);
  const Bytes good = EncodeAuthPayload(ticket(), transcript, device_).value();
  auto claims = VerifyAuth(good, transcript, issuer_pub, now);
  ASSERT_TRUE(claims.has_value()) << claims.error().Text();
  EXPECT_EQ(claims->Subject, "u");

  Bytes trailing = good;
  trailing.push_back(0);
  EXPECT_TRUE(Is(VerifyAuth(trailing, transcript, issuer_pub, now).error(), kMalformedAuthPayload));
  // The ticket itself is still good; only the transcript differs, so the device signature is what
  // fails.
  EXPECT_EQ(VerifyAuth(good, Bytes(90, 0x34), issuer_pub, now).error(), kDeviceSignatureInvalid);
  const Bytes other_device = keys::GenerateEd25519Key().value();
  // The ticket names device_, but another device signs the payload: holding someone's ticket is
  // not enough.
  const Bytes wrong_signer = EncodeAuthPayload(ticket(), transcript, other_device).value();
  EXPECT_EQ(VerifyAuth(wrong_signer, transcript, issuer_pub, now).error(), kDeviceSignatureInvalid);
  // One second past the ticket's expiry.
  EXPECT_TRUE(Is(VerifyAuth(good, transcript, issuer_pub, Time::FromUnix(kNow + 601)).error(),
                 kTicketExpired));
}

}  // namespace
}  // namespace brisdal::ticket
