#include "engine/applier/plan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brisdal::engine {
namespace {

struct TypeConfig {
  std::string vpn_ip = "10.77.0.2";
  int prefix = 24;
  std::string gateway = "10.77.0.1";
  std::vector<std::string> dns = {"10.77.0.1", "10.77.0.53"};
};

Error apply(Plan& plan, const TypeConfig& c) {
  return plan.ApplyTypeConfig("Brisdal", c.vpn_ip, c.prefix, c.gateway, 1380, c.dns);
}

TEST(Plan, ApplyTypeConfigFillsTheTunnelFields) {
  Plan plan;
  ASSERT_FALSE(apply(plan, {}));
  EXPECT_EQ(plan.TunName, "Brisdal");
  EXPECT_EQ(plan.TunPrefix.String(), "10.77.0.2/24");  // the host address is kept
  EXPECT_EQ(plan.TunGateway.String(), "10.77.0.1");
  ASSERT_EQ(plan.TunDNS.size(), 2u);
  EXPECT_EQ(plan.TunDNS[1].String(), "10.77.0.53");
  EXPECT_EQ(plan.TunMTU, 1380);
  EXPECT_FALSE(plan.Gate.TypeConfigOK);  // the caller's to set
}

TEST(Plan, ApplyTypeConfigErrorsLeaveThePlanAlone) {
  const struct {
    std::string name;
    TypeConfig c;
    std::string error;
  } cases[] = {
      {"vpn_ip unparsable",
       {.vpn_ip = "10.77.0"},
       R"(routeplan: vpn_ip: ParseAddr("10.77.0"): IPv4 address too short)"},
      {"vpn_ip IPv6", {.vpn_ip = "fd00::2"}, "routeplan: vpn_ip: "},
      {"vpn_ip mapped", {.vpn_ip = "::ffff:10.77.0.2"}, "routeplan: vpn_ip: "},
      {"prefix 33", {.prefix = 33}, "routeplan: vpn_prefix 33"},
      {"prefix negative", {.prefix = -1}, "routeplan: vpn_prefix -1"},
      {"gateway empty",
       {.gateway = ""},
       R"(routeplan: gateway: ParseAddr(""): unable to parse IP)"},
      {"gateway IPv6", {.gateway = "fd00::1"}, "routeplan: gateway: "},
      {"no dns", {.dns = {}}, "routeplan: dns_servers required"},
      {"bad dns",
       {.dns = {"10.77.0.1", "dns.example"}},
       R"(routeplan: dns "dns.example": ParseAddr("dns.example") (at "dns.example"): )"
       "unexpected character"},
      {"IPv6 dns", {.dns = {"2606:4700::1111"}}, R"(routeplan: dns "2606:4700::1111": )"},
  };
  for (const auto& c : cases) {
    Plan plan;
    ASSERT_FALSE(apply(plan, {.vpn_ip = "10.9.0.2", .prefix = 16}));
    const std::string before = plan.TunPrefix.String();
    Error err = apply(plan, c.c);
    EXPECT_EQ(err.Text(), c.error) << c.name;
    EXPECT_EQ(plan.TunPrefix.String(), before) << c.name;
    EXPECT_EQ(plan.TunDNS.size(), 2u) << c.name;
  }
  // The parse error stays a cause.
  Plan plan;
  Error err = apply(plan, {.gateway = "x.y"});
  ASSERT_EQ(err.Causes().size(), 1u);
  EXPECT_EQ(err.Causes()[0].Text(), R"(ParseAddr("x.y") (at "x.y"): unexpected character)");
}

TEST(Plan, PrefixBoundsAreInclusive) {
  for (int prefix : {0, 32}) {
    Plan plan;
    ASSERT_FALSE(apply(plan, {.prefix = prefix}));
    EXPECT_EQ(plan.TunPrefix.Bits(), prefix);
  }
}

}  // namespace
}  // namespace brisdal::engine
