/*
 * Fixes the JSON form of the journal by building values in memory and comparing the encoded text,
 * mostly as a whole. A renamed, moved or dropped member therefore fails here, even if encoder and
 * decoder still agree with each other. The main concern is how absence is written: some unset
 * members are left out, an unset applied list becomes null, and an empty list or a false value is
 * kept. The last test closes the circle by decoding what was encoded.
 */
#include "recoverylog/journal.h"

#include <gtest/gtest.h>

#include <string>

#include "base/json.h"

namespace brisdal::recoverylog {
namespace {

// A mutation with one flag true and the other false, used by several tests. Its LUID does not fit
// into 32 bits, so a narrower number type would show up in the output.
Mutation ipv6Block() {
  return Mutation{.ID = "ipv6-phys-3",
                  .Kind = kKindIPv6Set,
                  .IPv6IfIndex = 3,
                  .IPv6IfLUID = 1688849877204992,
                  .IPv6IfName = "Ethernet",
                  .IPv6WasEnabled = true,
                  .IPv6NowEnabled = false};
}

TEST(Journal, FreshCaptureHasNullAppliedAndNoPending) {
  // The last argument is in nanoseconds: 42000000 is 0.042 s, written as ".042" without trailing
  // zeros.
  Journal j{.SavedAt = Time::Date(2025, 3, 7, 14, 5, 9, 42000000), .Phase = kPhaseCapture};
  EXPECT_EQ(*json::EncodeIndent(j),
            "{\n"
            "  \"saved_at\": \"2025-03-07T14:05:09.042Z\",\n"
            "  \"phase\": \"capture\",\n"
            "  \"applied\": null\n"
            "}");
}

TEST(Journal, LayoutOfEveryMember) {
  Journal j;
  // With zero nanoseconds, the fraction disappears from the text together with its point.
  j.SavedAt = Time::Date(2025, 3, 7, 14, 5, 9, 0);
  j.Phase = kPhaseBypass;
  j.Pending =
      Mutation{.ID = "tun-dns", .Kind = kKindTunDNS, .TunName = "Brisdal", .DNS = {"10.77.0.1"}};
  j.Applied = {Mutation{.ID = "bypass-203.0.113.10",
                        .Kind = kKindBypassRoute,
                        .DestPrefix = "203.0.113.10/32",
                        .NextHop = "192.168.1.1",
                        .IfIndex = 3,
                        .IfLUID = 7}};
  j.OriginalDefault = Mutation{.ID = "orig-default",
                               .Kind = kKindOriginalDefault,
                               .DestPrefix = "0.0.0.0/0",
                               .NextHop = "192.168.1.1",
                               .IfIndex = 3,
                               .IfLUID = 7,
                               .Metric = 25};
  // Only one of the two flags is set. It is written although it is false, while the other is left
  // out, so unset and false stay distinct.
  j.OriginalIPv6Phys = Mutation{.ID = "orig-ipv6-3", .Kind = kKindIPv6Set, .IPv6WasEnabled = false};
  j.OriginalIPv6 = {*j.OriginalIPv6Phys};
  EXPECT_EQ(
      *json::Encode(j),
      R"({"saved_at":"2025-03-07T14:05:09Z","phase":"bypass",)"
      R"("pending":{"id":"tun-dns","kind":"tun_dns","tun_name":"Brisdal","dns":["10.77.0.1"]},)"
      R"("applied":[{"id":"bypass-203.0.113.10","kind":"bypass_route",)"
      R"("dest_prefix":"203.0.113.10/32","next_hop":"192.168.1.1","if_index":3,"if_luid":7}],)"
      R"("original_default":{"id":"orig-default","kind":"original_default",)"
      R"("dest_prefix":"0.0.0.0/0","next_hop":"192.168.1.1","if_index":3,"if_luid":7,)"
      R"("metric":25},)"
      R"("original_ipv6_phys":{"id":"orig-ipv6-3","kind":"ipv6_set","ipv6_was_enabled":false},)"
      R"("original_ipv6":[{"id":"orig-ipv6-3","kind":"ipv6_set","ipv6_was_enabled":false}]})");
}

// A binding switched off is written as false, not left out.
TEST(Journal, MutationKeepsFalseBooleans) {
  EXPECT_EQ(*json::Encode(ipv6Block()),
            R"({"id":"ipv6-phys-3","kind":"ipv6_set","ipv6_if_index":3,)"
            R"("ipv6_if_luid":1688849877204992,"ipv6_if_name":"Ethernet",)"
            R"("ipv6_was_enabled":true,"ipv6_now_enabled":false})");
}

TEST(Journal, EmptyAppliedListStaysAList) {
  // An empty list differs from one that was never set, which is written as null in the first test.
  Journal j{.Phase = kPhaseRestoreFailed, .Applied = std::vector<Mutation>{}};
  const std::string text = *json::Encode(j);
  // Only this member matters here, so the rest of the text, including the unset time, is not
  // compared.
  EXPECT_NE(text.find(R"("applied":[])"), std::string::npos) << text;
}

TEST(Journal, DecodesWhatItEncodes) {
  // All nine digits of the nanoseconds are in use, so any rounding on the way would make the
  // comparison fail.
  Journal j{.SavedAt = Time::Date(2025, 3, 7, 14, 5, 9, 123456789), .Phase = kPhaseTunnel};
  j.Applied = {ipv6Block()};
  j.OriginalIPv6 = {ipv6Block()};
  Result<Journal> back = json::Decode<Journal>(*json::EncodeIndent(j));
  ASSERT_TRUE(back) << back.error().Text();
  EXPECT_EQ(*back, j);
}

}  // namespace
}  // namespace brisdal::recoverylog
