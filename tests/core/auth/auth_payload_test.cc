/*
 * Pins the binary auth payload: two bytes of ticket length with the high byte first, the ticket,
 * then a 64-byte Ed25519 signature by the device key over a digest of session transcript and
 * ticket. Decoding and signature checking are separate steps: DecodeAuthPayload gets neither key
 * nor transcript, so a decoded payload proves nothing until VerifyAuthSignature has accepted it.
 */
#include "core/auth/ticket/auth_payload.h"

#include <gtest/gtest.h>

#include <string>

#include "core/auth/ticket/errors.h"

namespace brisdal::ticket {
namespace {

class AuthPayloadTest : public ::testing::Test {
 protected:
  Bytes device_ = keys::GenerateEd25519Key().value();
  // Must stay below device_, since members are initialised in the order of their declaration and
  // this one is computed from it.
  keys::Ed25519PublicKey device_pub_ = keys::Ed25519PublicKeyOf(device_);
  Bytes transcript_ = Bytes(80, 0x5a);
};

TEST_F(AuthPayloadTest, EmptyTicketIsLengthAndSignature) {
  auto payload = EncodeAuthPayload("", transcript_, device_);
  ASSERT_TRUE(payload.has_value());
  // 2 length bytes, no ticket bytes and 64 signature bytes.
  ASSERT_EQ(payload->size(), 66u);
  EXPECT_EQ((*payload)[0], 0);
  EXPECT_EQ((*payload)[1], 0);
  const Digest digest = authBindMessage(transcript_, "");
  EXPECT_TRUE(keys::Ed25519Verify(device_pub_, digest, ByteView(*payload).subspan(2)));
}

TEST_F(AuthPayloadTest, SignatureIsBoundToTheSession) {
  const std::string ticket = "header.claims.sig";
  const Bytes other_transcript(80, 0x5b);
  auto first = EncodeAuthPayload(ticket, transcript_, device_).value();
  auto second = EncodeAuthPayload(ticket, other_transcript, device_).value();
  EXPECT_NE(first, second);
  auto decoded = DecodeAuthPayload(first).value();
  EXPECT_EQ(decoded.Ticket, ticket);
  // The result is an error value, so false means that the signature holds.
  EXPECT_FALSE(VerifyAuthSignature(decoded, transcript_, device_pub_));
  EXPECT_EQ(VerifyAuthSignature(decoded, other_transcript, device_pub_), kDeviceSignatureInvalid);
  EXPECT_FALSE(
      VerifyAuthSignature(DecodeAuthPayload(second).value(), other_transcript, device_pub_));
  const auto stranger = keys::Ed25519PublicKeyOf(keys::GenerateEd25519Key().value());
  EXPECT_EQ(VerifyAuthSignature(decoded, transcript_, stranger), kDeviceSignatureInvalid);
}

TEST_F(AuthPayloadTest, KeyAndTicketSizes) {
  // One byte over the limit. In the loop both key and ticket are bad, and the key error must win;
  // with a good key the same ticket gives the size error.
  const std::string huge(kMaxTicketSize + 1, 'x');
  for (size_t key_size : {size_t{0}, size_t{63}, size_t{65}}) {
    EXPECT_EQ(EncodeAuthPayload(huge, transcript_, Bytes(key_size, 1)).error(),
              kDevicePrivateKeyRequired)
        << key_size;
  }
  EXPECT_EQ(kDevicePrivateKeyRequired.Text(), "device private key required");
  EXPECT_EQ(EncodeAuthPayload(huge, transcript_, device_).error().Text(), "ticket too large");
  auto largest = EncodeAuthPayload(std::string(kMaxTicketSize, 'x'), transcript_, device_);
  ASSERT_TRUE(largest.has_value());
  EXPECT_EQ(largest->size(), kMaxTicketSize + 66);
  EXPECT_EQ(DecodeAuthPayload(*largest)->Ticket.size(), kMaxTicketSize);
}

TEST_F(AuthPayloadTest, NodeAcceptsOnlyTheExactForm) {
  const Bytes good = EncodeAuthPayload("ticket", transcript_, device_).value();
  struct Case {
    const char* name;
    Bytes payload;
    std::string want;
  };
  Bytes trailing = good;
  trailing.push_back(0);
  Bytes longer_ticket = good;
  // The ticket has 6 bytes but the length now says 7, so the decoder wants 2 + 7 + 64 = 73 bytes
  // and finds 72.
  longer_ticket[1] = 7;
  const Case cases[] = {
      {"exact", good, ""},
      {"a byte more", trailing, "malformed auth payload: 73 bytes, want 72"},
      {"length beyond the payload", longer_ticket, "malformed auth payload: 72 bytes, want 73"},
      {"shorter than a signature", Bytes(65), "malformed auth payload: 65 bytes, want at least 66"},
      {"empty", Bytes(), "malformed auth payload: 0 bytes, want at least 66"},
  };
  for (const Case& c : cases) {
    auto decoded = DecodeAuthPayload(c.payload);
    EXPECT_EQ(decoded ? "" : decoded.error().Text(), c.want) << c.name;
    if (!decoded) {
      EXPECT_TRUE(Is(decoded.error(), kMalformedAuthPayload)) << c.name;
    }
  }
}

}  // namespace
}  // namespace brisdal::ticket
