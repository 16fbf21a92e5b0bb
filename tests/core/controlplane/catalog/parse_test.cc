/*
 * Checks that Parse reads a signed catalog from JSON in whatever shape it was written, and turns
 * down documents it cannot read exactly. Accepted documents are judged by running the parsed
 * catalog through canonicalPayload and comparing the text, which evens out differences such as
 * node order. Rejected ones are judged by the start of the error text.
 */
#include "core/controlplane/catalog/parse.h"

#include <gtest/gtest.h>

#include <string>

#include "core/controlplane/catalog/canonical.h"
#include "core/controlplane/catalog/golden_catalog.h"

namespace brisdal::catalog {
namespace {

Result<model::SignedCatalog> parseText(const std::string& text) { return Parse(AsBytes(text)); }

TEST(Parse, ReadsAnyShapeOfTheSameCatalog) {
  const std::string document =
      R"({"signature": "AAECAwQ=", "unknown": [1], "Key_ID": "k1", "catalog": )" +
      testing::kScrambledCatalog + "}";
  auto parsed = parseText(document);
  ASSERT_TRUE(parsed.has_value()) << parsed.error().Text();
  EXPECT_EQ(parsed->KeyID, "k1");
  // Five bytes are accepted here, so Parse does not check the signature's length; that is left to
  // verification.
  EXPECT_EQ(parsed->Signature, testing::Counting(5));
  auto payload = canonicalPayload(parsed->Catalog);
  ASSERT_TRUE(payload.has_value());
  EXPECT_EQ(*payload, testing::kGoldenPayload);
}

// Both spellings must end up as "Z". last_seen keeps its offset in the payload, so a zero offset
// held apart from UTC would be written differently and break the signature. The document has just
// this one member, which shows that Parse accepts missing ones.
TEST(Parse, ZeroOffsetIsHeldAsUtc) {
  for (const char* last_seen : {"2030-01-01T00:00:00+00:00", "2030-01-01T00:00:00-00:00"}) {
    auto parsed =
        parseText(std::string(R"({"catalog":{"nodes":[{"last_seen":")") + last_seen + R"("}]}})");
    ASSERT_TRUE(parsed.has_value()) << parsed.error().Text();
    auto payload = canonicalPayload(parsed->Catalog);
    ASSERT_TRUE(payload.has_value());
    EXPECT_NE(payload->find(R"("last_seen":"2030-01-01T00:00:00Z")"), std::string::npos)
        << *payload;
  }
}

// name becomes part of the test's name, so it must be unique and made of letters, digits or
// underscores. error is the start of the expected text, not all of it.
struct BadDocument {
  std::string name;
  std::string document;
  std::string error;
};

class ParseRejects : public ::testing::TestWithParam<BadDocument> {};

TEST_P(ParseRejects, WithTheDecodersError) {
  auto parsed = parseText(GetParam().document);
  ASSERT_FALSE(parsed.has_value());
  // rfind with position 0 can match just at the start, so this is a prefix test.
  EXPECT_EQ(parsed.error().Text().rfind(GetParam().error, 0), 0u) << parsed.error().Text();
}

// The integer cases turn on spelling as well as value: 1e2 equals 100 but is refused for its
// exponent. "AAE" fails for want of its padding.
INSTANTIATE_TEST_SUITE_P(
    Documents, ParseRejects,
    ::testing::Values(
        BadDocument{"Malformed", R"({"catalog":)", "json: "},
        BadDocument{
            "FractionInInteger", R"({"catalog":{"nodes":[{"capacity":1.5}]}})",
            "json: cannot unmarshal number 1.5 into field catalog.nodes[0].capacity of type int64"},
        BadDocument{"ExponentInInteger", R"({"catalog":{"nodes":[{"endpoints":[{"port":1e2}]}]}})",
                    "json: cannot unmarshal number 1e2 into field"},
        BadDocument{"ProtocolVersionOutOfRange",
                    R"({"catalog":{"nodes":[{"protocol_version":65536}]}})",
                    "json: cannot unmarshal number 65536 into field"},
        BadDocument{"WrongType", R"({"catalog":{"nodes":{}}})",
                    "json: cannot unmarshal object into field"},
        BadDocument{"BadBase64", R"({"signature":"AAE"})",
                    "json: field signature: illegal base64 data"},
        BadDocument{"TimeWithoutZone", R"({"catalog":{"issued_at":"2030-01-01T00:00:00"}})",
                    "json: field catalog.issued_at: parsing time"},
        BadDocument{"NotAnObject", R"([])", "json: cannot unmarshal array"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace brisdal::catalog
