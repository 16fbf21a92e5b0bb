/*
 * Signs catalogs with a fresh Ed25519 key, parses the resulting document and checks what
 * verification says about it. VerifyAt encodes the parsed catalog again and checks the signature
 * over that payload, so changes of layout pass and changes of content fail. It takes the time as
 * an argument, which keeps the golden catalog's fixed dates usable; Verify uses the current time.
 * Both return an Error that tests false on success, hence the EXPECT_FALSE on good catalogs.
 */
#include "core/controlplane/catalog/verify.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

#include "base/encoding.h"
#include "base/time_rfc3339.h"
#include "core/controlplane/catalog/golden_catalog.h"
#include "core/controlplane/catalog/parse.h"
#include "core/controlplane/catalog/sign.h"
#include "core/keys/ed25519.h"

namespace brisdal::catalog {
namespace {

using std::chrono::nanoseconds;

// A key pair, a catalog signed with it under "k1", and the key set that trusts it.
class SignedCatalogTest : public ::testing::Test {
 protected:
  // The key is new for each test, so no expected value may depend on the signature's bytes. keys_
  // gets just the public half.
  void SetUp() override {
    private_key_ = keys::GenerateEd25519Key().value();
    keys_.Keys["k1"] = keys::Ed25519PublicKeyOf(private_key_);
  }

  // Goes through the document text and not straight from catalog to struct, so a value lost in
  // writing or reading shows up as a failed signature. EXPECT is used because the ASSERT macros
  // need a function that returns void.
  model::SignedCatalog signAndParse(const model::Catalog& catalog,
                                    const std::string& key_id = "k1") {
    auto document = SignCatalog(catalog, key_id, private_key_);
    EXPECT_TRUE(document.has_value()) << document.error().Text();
    auto parsed = Parse(AsBytes(*document));
    EXPECT_TRUE(parsed.has_value()) << parsed.error().Text();
    return *parsed;
  }

  // Lies between the golden catalog's issue time, 2030-01-01, and its expiry, 2030-07-01 in UTC.
  static Time inWindow() { return Time::Date(2030, 3, 1, 0, 0, 0, 0); }

  Bytes private_key_;
  VerifyKeys keys_;
};

TEST_F(SignedCatalogTest, SignedDocumentParsesAndVerifies) {
  model::SignedCatalog signed_catalog = signAndParse(testing::GoldenCatalog());
  EXPECT_EQ(signed_catalog.KeyID, "k1");
  EXPECT_EQ(signed_catalog.Signature.size(), 64u);
  EXPECT_FALSE(VerifyAt(keys_, signed_catalog, inWindow()));
}

// A negative zero is written "-0" and must read back as one, or the payload that is
// checked is not the one that was signed.
TEST_F(SignedCatalogTest, NegativeZeroSurvivesSigningAndReading) {
  model::Catalog catalog = testing::GoldenCatalog();
  ASSERT_FALSE(catalog.Nodes.empty());
  // -0.0 == 0.0 holds, so comparing the fields would not reveal a lost sign; the signature does,
  // because it covers the text.
  catalog.Nodes[0].Health.LatencyMs = -0.0;
  catalog.Nodes[0].Health.CPUPercent = -0.0;
  const model::SignedCatalog signed_catalog = signAndParse(catalog);
  EXPECT_FALSE(VerifyAt(keys_, signed_catalog, inWindow()));
}

// The signature is made over GoldenCatalog's payload and then attached to text the signer never
// saw. It holds because both documents parse to catalogs with the same canonical payload.
TEST_F(SignedCatalogTest, DocumentOfAnotherShapeVerifiesAgainstTheCanonicalSignature) {
  const model::SignedCatalog signed_catalog = signAndParse(testing::GoldenCatalog());
  const std::string document = R"({"key_id":"k1","catalog":)" + testing::kScrambledCatalog +
                               R"(,"signature":")" + Base64Encode(signed_catalog.Signature) +
                               R"("})";
  auto parsed = Parse(AsBytes(document));
  ASSERT_TRUE(parsed.has_value()) << parsed.error().Text();
  EXPECT_FALSE(VerifyAt(keys_, *parsed, inWindow()));
}

TEST_F(SignedCatalogTest, VerifyReadsTheWallClock) {
  model::Catalog catalog = testing::GoldenCatalog();
  catalog.IssuedAt = Time::Now() - std::chrono::hours(1);
  catalog.ExpiresAt = Time::Now() + std::chrono::hours(1);
  EXPECT_FALSE(Verify(keys_, signAndParse(catalog)));
  // IssuedAt is still an hour back, so the expiry alone is at fault. The catalog has to be signed
  // again after the change, or the signature would no longer match.
  catalog.ExpiresAt = Time::Now() - std::chrono::minutes(1);
  EXPECT_EQ(Verify(keys_, signAndParse(catalog)), kCatalogExpired);
}

// change edits the parsed catalog or the clock after signing, and nothing is signed again. A
// changed field therefore has to fail the signature unless the payload evens the change out.
struct VerifyCase {
  std::string name;
  std::function<void(model::SignedCatalog&, Time& now)> change;
  std::string error;  // empty: verifies
};

// SignedCatalogTest already derives from ::testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would add a second Test base.
class VerifyCases : public SignedCatalogTest, public ::testing::WithParamInterface<VerifyCase> {};

TEST_P(VerifyCases, CheckInOrder) {
  model::SignedCatalog signed_catalog = signAndParse(testing::GoldenCatalog());
  Time now = inWindow();
  GetParam().change(signed_catalog, now);
  EXPECT_EQ(VerifyAt(keys_, signed_catalog, now).Text(), GetParam().error);
}

// The golden catalog's limits written in UTC; they have to move with it. Both ends belong to the
// window: the cases below accept these two instants and refuse one nanosecond outside them.
const Time kIssued = ParseRfc3339("2030-01-01T00:00:00Z").value();
const Time kExpires = ParseRfc3339("2030-07-01T07:29:59.123456789Z").value();

INSTANTIATE_TEST_SUITE_P(
    Verify, VerifyCases,
    ::testing::Values(
        VerifyCase{"UnknownKeyBeforeSignature",
                   [](auto& s, auto&) {
                     // Two faults at once, an unknown key and an empty signature. The expected
                     // error names the key, which fixes the order of the checks.
                     s.KeyID = "k2";
                     s.Signature.clear();
                   },
                   "unknown catalog signing key: k2"},
        VerifyCase{"ShortSignature", [](auto& s, auto&) { s.Signature.pop_back(); },
                   "invalid catalog signature"},
        VerifyCase{"LongSignature", [](auto& s, auto&) { s.Signature.push_back(0); },
                   "invalid catalog signature"},
        VerifyCase{"FlippedSignatureBit", [](auto& s, auto&) { s.Signature[0] ^= 0x80; },
                   "invalid catalog signature"},
        VerifyCase{"ChangedContent", [](auto& s, auto&) { s.Catalog.Nodes[0].CurrentSessions++; },
                   "invalid catalog signature"},
        VerifyCase{"ChangedLastSeenOffset",
                   [](auto& s, auto&) {
                     model::NodeRegistryEntry& n1 = s.Catalog.Nodes[2];  // seen at +03:00
                     // The same instant, but last_seen is signed with its offset: the text changes
                     // from "03:00:00.5+03:00" to "00:00:00.5Z". Moving ExpiresAt to another
                     // offset is harmless, since that field is written in UTC.
                     n1.LastSeen = n1.LastSeen.UTC();
                   },
                   "invalid catalog signature"},
        VerifyCase{"NodesReordered",
                   [](auto& s, auto&) { std::swap(s.Catalog.Nodes[0], s.Catalog.Nodes[2]); }, ""},
        VerifyCase{"ValidityTimesInAnotherOffset",
                   [](auto& s, auto&) { s.Catalog.ExpiresAt = s.Catalog.ExpiresAt.In(5 * 3600); },
                   ""},
        VerifyCase{"AtIssuedAt", [](auto&, auto& now) { now = kIssued; }, ""},
        VerifyCase{"BeforeIssuedAt", [](auto&, auto& now) { now = kIssued - nanoseconds(1); },
                   "catalog expired"},
        VerifyCase{"AtExpiresAt", [](auto&, auto& now) { now = kExpires; }, ""},
        VerifyCase{"AfterExpiresAt", [](auto&, auto& now) { now = kExpires + nanoseconds(1); },
                   "catalog expired"}),
    [](const auto& info) { return info.param.name; });

// An unset expiry does not mean unlimited validity: the catalog is correctly signed and is still
// reported as expired.
TEST_F(SignedCatalogTest, CatalogWithoutExpiryNeverVerifies) {
  model::Catalog catalog = testing::GoldenCatalog();
  catalog.ExpiresAt = Time();
  EXPECT_EQ(VerifyAt(keys_, signAndParse(catalog), inWindow()), kCatalogExpired);
}

// The id just selects the key to check with, so a match of ids proves nothing by itself.
TEST_F(SignedCatalogTest, SignatureOfAnotherKeyUnderTheSameIdFails) {
  const model::SignedCatalog signed_catalog = signAndParse(testing::GoldenCatalog());
  VerifyKeys other;
  other.Keys["k1"] = keys::Ed25519PublicKeyOf(keys::GenerateEd25519Key().value());
  EXPECT_EQ(VerifyAt(other, signed_catalog, inWindow()), kInvalidCatalogSignature);
}

TEST_F(SignedCatalogTest, EncodingErrorIsReturnedUnchanged) {
  model::SignedCatalog signed_catalog = signAndParse(testing::GoldenCatalog());
  // Half past midnight at +01:00 is 23:30 UTC on the last day of the year before 0000. issued_at
  // is encoded in UTC, so the payload cannot be written, and the caller must see that error and
  // not an invalid signature.
  signed_catalog.Catalog.IssuedAt = ParseRfc3339("0000-01-01T00:30:00+01:00").value();
  const Error err = VerifyAt(keys_, signed_catalog, inWindow());
  EXPECT_TRUE(Is(err, kErrYearOutOfRange)) << err.Text();
}

TEST(SignCatalog, RefusesAKeyOfTheWrongSize) {
  // 32 bytes is the length of an Ed25519 seed or public key; signing wants the 64-byte private
  // key.
  auto document = SignCatalog(testing::GoldenCatalog(), "k1", Bytes(32, 7));
  ASSERT_FALSE(document.has_value());
  EXPECT_EQ(document.error().Text(), "ed25519: private key must be 64 bytes, got 32");
}

}  // namespace
}  // namespace brisdal::catalog
