/*
 * Pins the canonical JSON text of a catalog byte for byte: sorting, null against empty lists,
 * escapes, number forms and times. One test compares a whole payload written by hand, while the
 * parameterised suites change a zero node and search the payload for the exact fragment that must
 * result. Sorting and conversion to UTC must show in the payload only, never in the catalog passed
 * in.
 */
#include "core/controlplane/catalog/canonical.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "base/time_rfc3339.h"
#include "core/controlplane/catalog/golden_catalog.h"

namespace brisdal::catalog {
namespace {

using testing::GoldenCatalog;
using testing::kGoldenPayload;

TEST(CanonicalPayload, MatchesHandWrittenVector) {
  auto payload = canonicalPayload(GoldenCatalog());
  ASSERT_TRUE(payload.has_value()) << payload.error().Text();
  EXPECT_EQ(*payload, kGoldenPayload);
}

TEST(CanonicalPayload, EmptyListsAreNullAtTheTop) {
  model::Catalog c;
  c.Version = "v";
  // ExpiresAt stays at the zero time, which is written out as year 1 and not left out or turned
  // into null.
  c.IssuedAt = Time::Date(2030, 1, 1, 0, 0, 0, 0);
  auto payload = canonicalPayload(c);
  ASSERT_TRUE(payload.has_value());
  // Present but empty lists ([] in the document) read as empty vectors: the same form.
  EXPECT_EQ(*payload, R"({"version":"v","locations":null,"nodes":null,)"
                      R"("issued_at":"2030-01-01T00:00:00Z","expires_at":"0001-01-01T00:00:00Z"})");
}

TEST(CanonicalPayload, SortsByIdentifierBytewise) {
  model::Catalog c;
  // Given out of order, and used for nodes and locations alike, since both lists are sorted.
  for (const char* id : {"b", "\xc3\xa9", "a0", "B", "a"}) {
    c.Nodes.push_back({.NodeID = id});
    c.Locations.push_back({.LocationID = id});
  }
  auto payload = canonicalPayload(c);
  ASSERT_TRUE(payload.has_value());
  // Upper case before lower case, a prefix before its extensions, non-ASCII (bytes
  // above 0x7f) last.
  size_t last_node = 0;
  // Each id must be found further on than the one before, which proves the order. Starting from 0
  // works because the payload opens with other text, so no match can be at 0.
  size_t last_location = 0;
  for (const char* id : {"B", "a", "a0", "b", "\xc3\xa9"}) {
    // The closing quote keeps a from matching a0. The brace in the location pattern ties it to an
    // object that begins with location_id.
    const size_t node = payload->find(std::string(R"("node_id":")") + id + '"');
    const size_t location = payload->find(std::string(R"({"location_id":")") + id + '"');
    ASSERT_NE(node, std::string::npos) << id;
    ASSERT_NE(location, std::string::npos) << id;
    EXPECT_GT(node, last_node) << id;
    EXPECT_GT(location, last_location) << id;
    last_node = node;
    last_location = location;
  }
}

TEST(CanonicalPayload, LeavesTheCatalogUnchanged) {
  const model::Catalog c = GoldenCatalog();
  ASSERT_TRUE(canonicalPayload(c).has_value());
  EXPECT_EQ(c.Nodes[0].NodeID, "n2");
  // The payload holds this time in UTC, so converting it in place would lose the +03:00 offset.
  EXPECT_EQ(c.IssuedAt.OffsetSeconds(), 3 * 3600);
}

// One node changed from the zero node; the payload must hold the fragment exactly.
struct NodeCase {
  // Becomes part of the test's name through the lambda at the end of each suite, so it must be
  // unique within the suite and made of letters, digits and underscores.
  std::string name;
  std::function<void(model::NodeRegistryEntry&)> change;
  // Takes in the comma or bracket after the value where the end matters: without it, a search for
  // the number 12 would also succeed on 12.5.
  std::string fragment;
};

class NodeFragment : public ::testing::TestWithParam<NodeCase> {};

TEST_P(NodeFragment, IsWrittenByTheRules) {
  model::Catalog c;
  model::NodeRegistryEntry node;
  GetParam().change(node);
  c.Nodes.push_back(node);
  auto payload = canonicalPayload(c);
  ASSERT_TRUE(payload.has_value()) << payload.error().Text();
  EXPECT_NE(payload->find(GetParam().fragment), std::string::npos) << *payload;
}

// Must be a floating literal: the integer -0 is plain 0, and the sign this case is about would be
// lost.
constexpr double kNegativeZero = -0.0;

INSTANTIATE_TEST_SUITE_P(
    Escapes, NodeFragment,
    ::testing::Values(NodeCase{"HtmlCharacters", [](auto& n) { n.DisplayName = "a<b>&"; },
                               R"("display_name":"a\u003cb\u003e\u0026",)"},
                      NodeCase{"QuoteBackslashControls",
                               [](auto& n) { n.DisplayName = "q\"s\\ \b\f\n\r\t \x01\x1f"; },
                               R"("display_name":"q\"s\\ \b\f\n\r\t \u0001\u001f",)"},
                      NodeCase{
                          "DelNonAsciiAndSeparators",
                          [](auto& n) { n.DisplayName = "\x7f \xc3\xa9 \xe2\x80\xa8\xe2\x80\xa9"; },
                          "\"display_name\":\"\x7f \xc3\xa9 \\u2028\\u2029\","},
                      NodeCase{"InvalidUtf8",
                               [](auto& n) {
                                 n.DisplayName =
                                     "a\xff"
                                     "b";
                               },
                               R"("display_name":"a\ufffdb",)"}),
    [](const auto& info) { return info.param.name; });

// Plain notation holds from 1e-6 up to but not including 1e21; beyond that an exponent is used,
// with a plus sign when positive and no leading zero (1e-7, not 1e-07). Digits are the fewest that
// read back as the same double, so 0.1 + 0.2 needs 17 of them. The smallest integer has no
// positive counterpart in 64 bits, so it cannot be written by negating it first.
INSTANTIATE_TEST_SUITE_P(
    Numbers, NodeFragment,
    ::testing::Values(
        NodeCase{"IntegralFloat", [](auto& n) { n.Health.LatencyMs = 12.0; },
                 R"("latency_ms":12,)"},
        NodeCase{"SmallFloatUsesExponent", [](auto& n) { n.Health.LatencyMs = 0.0000001; },
                 R"("latency_ms":1e-7,)"},
        NodeCase{"LowerBoundIsPlain", [](auto& n) { n.Health.LatencyMs = 0.000001; },
                 R"("latency_ms":0.000001,)"},
        NodeCase{"JustBelowUpperBoundIsPlain", [](auto& n) { n.Health.LatencyMs = 1e20; },
                 R"("latency_ms":100000000000000000000,)"},
        NodeCase{"UpperBoundUsesExponent", [](auto& n) { n.Health.LatencyMs = 1e21; },
                 R"("latency_ms":1e+21,)"},
        NodeCase{"LargeExponent", [](auto& n) { n.Health.LatencyMs = 1.5e300; },
                 R"("latency_ms":1.5e+300,)"},
        NodeCase{"ShortestRoundTrip", [](auto& n) { n.Health.LatencyMs = 0.1 + 0.2; },
                 R"("latency_ms":0.30000000000000004,)"},
        NodeCase{"NegativeZero", [](auto& n) { n.Health.LatencyMs = kNegativeZero; },
                 R"("latency_ms":-0,)"},
        NodeCase{"NegativeFraction", [](auto& n) { n.Health.CPUPercent = -2.5; },
                 R"("cpu_percent":-2.5,)"},
        NodeCase{"SmallestInteger",
                 [](auto& n) { n.CurrentSessions = std::numeric_limits<int64_t>::min(); },
                 R"("current_sessions":-9223372036854775808,)"}),
    [](const auto& info) { return info.param.name; });

// last_seen keeps its own offset, unlike the catalog's validity times, which are turned into UTC.
// An absent list gives null and a present empty one gives []. That an empty name and pin are left
// out shows in endpoints being followed directly by capacity. The 31-byte pin is one byte more
// than a multiple of three, so its base64 ends in two padding signs.
INSTANTIATE_TEST_SUITE_P(
    TimesAndLists, NodeFragment,
    ::testing::Values(
        NodeCase{"ZeroTime", [](auto&) {}, R"("last_seen":"0001-01-01T00:00:00Z"})"},
        NodeCase{"OffsetKept",
                 [](auto& n) { n.LastSeen = Time::Date(2030, 1, 1, 3, 0, 0, 0, 3 * 3600); },
                 R"("last_seen":"2030-01-01T03:00:00+03:00")"},
        NodeCase{"NegativeOffsetKept",
                 [](auto& n) { n.LastSeen = Time::Date(2030, 1, 1, 3, 0, 0, 0, -(30 * 60)); },
                 R"("last_seen":"2030-01-01T03:00:00-00:30")"},
        NodeCase{"FractionTrimmed",
                 [](auto& n) { n.LastSeen = Time::Date(2030, 1, 1, 0, 0, 0, 120000000); },
                 R"("last_seen":"2030-01-01T00:00:00.12Z")"},
        NodeCase{"FullNanoseconds",
                 [](auto& n) { n.LastSeen = Time::Date(2030, 1, 1, 0, 0, 0, 1); },
                 R"("last_seen":"2030-01-01T00:00:00.000000001Z")"},
        NodeCase{"AbsentEndpoints", [](auto&) {}, R"("endpoints":null,)"},
        NodeCase{"EmptyEndpoints", [](auto& n) { n.Endpoints.emplace(); }, R"("endpoints":[],)"},
        NodeCase{
            "AbsentAndEmptyProfiles",
            [](auto& n) {
              // The first endpoint leaves Profiles unset and the second sets an empty list, so
              // both forms stand side by side in one fragment.
              n.Endpoints = std::vector<model::Endpoint>{
                  {.Host = "h", .Port = 1},
                  {.Host = "i", .Port = 2, .Profiles = std::vector<std::string>{}}};
            },
            R"("endpoints":[{"host":"h","port":1,"profiles":null},{"host":"i","port":2,"profiles":[]}],)"},
        NodeCase{"EmptyNameAndPinLeftOut", [](auto&) {}, R"("endpoints":null,"capacity":0,)"},
        NodeCase{"PinInBase64", [](auto& n) { n.SPKIPin = testing::Counting(31); },
                 R"("spki_pin":"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHg==","capacity")"}),
    [](const auto& info) { return info.param.name; });

// Converting the validity times to UTC can leave the years 0000 to 9999.
TEST(CanonicalPayload, FailsOnYearWithoutFourDigits) {
  // Both texts parse, since their own years are 0 and 9999. In UTC the first is 23:30 on the last
  // day of year -1 and the second is 00:30 on the first day of year 10000, so it is the conversion
  // that makes the payload fail.
  for (const char* issued : {"0000-01-01T00:30:00+01:00", "9999-12-31T23:30:00-01:00"}) {
    model::Catalog c;
    c.IssuedAt = ParseRfc3339(issued).value();
    auto payload = canonicalPayload(c);
    ASSERT_FALSE(payload.has_value()) << issued;
    EXPECT_TRUE(Is(payload.error(), kErrYearOutOfRange)) << payload.error().Text();
  }
}

}  // namespace
}  // namespace brisdal::catalog
