#include "netcfg/message.h"

#include <gtest/gtest.h>

#include <string>

namespace brisdal::netcfg {
namespace {

// Returns a new message each time, so a case can alter its copy without affecting the next.
Message valid() { return Message{"10.77.0.2", 24, 1400, "10.77.0.1", {"10.77.0.1", "1.1.1.1"}}; }

TEST(Message, DecodeReadsKeysAndIgnoresOthers) {
  const std::string text =
      R"({"vpn_ip":"10.77.0.2","vpn_prefix":24,"mtu":1400,"gateway":"10.77.0.1",)"
      R"("dns_servers":["10.77.0.1"],"session_id":"x","routes":[1,2]})";
  Result<Message> m = Decode(AsBytes(text));
  ASSERT_TRUE(m) << m.error().Text();
  EXPECT_EQ(m->VPNIP, "10.77.0.2");
  EXPECT_EQ(m->VPNPrefix, 24);
  EXPECT_EQ(m->MTU, 1400);
  EXPECT_EQ(m->Gateway, "10.77.0.1");
  EXPECT_EQ(m->DNSServers, std::vector<std::string>{"10.77.0.1"});
}

TEST(Message, DecodeReturnsJsonAndValidationErrors) {
  Result<Message> bad_json = Decode(AsBytes(R"({"vpn_ip":)"));
  ASSERT_FALSE(bad_json);
  // rfind with position 0 can match only at the start, so this tests for a prefix and leaves the
  // rest of the parser's message open.
  EXPECT_EQ(bad_json.error().Text().rfind("json: ", 0), 0u) << bad_json.error().Text();

  Result<Message> wrong_type = Decode(AsBytes(R"({"vpn_prefix":"24"})"));
  ASSERT_FALSE(wrong_type);
  EXPECT_EQ(wrong_type.error().Text().rfind("json: cannot unmarshal", 0), 0u);

  // Integers beyond 32 bits reach the checks, which name them.
  const struct {
    // Spliced into an object that is valid otherwise, so an error can come only from these two
    // fields.
    const char* fields;
    std::string want;
  } integers[] = {
      {R"("vpn_prefix":24,"mtu":2147483648)", ""},
      {R"("vpn_prefix":4294967320,"mtu":1400)", "netcfg: invalid vpn_prefix 4294967320"},
      {R"("vpn_prefix":-4294967296,"mtu":1400)", "netcfg: invalid vpn_prefix -4294967296"},
      {R"("vpn_prefix":24,"mtu":-2147483649)", "netcfg: invalid mtu -2147483649"},
  };
  // Cut to 32 bits, the bad values could pass: 4294967320 is 2^32 + 24 and would become 24,
  // -4294967296 would become 0, a valid prefix, and -2147483649 would wrap to 2147483647. The mtu
  // 2147483648 is accepted, so validation sets no upper bound at 65535 or at 2^31 - 1.
  for (const auto& c : integers) {
    const std::string text = std::string(R"({"vpn_ip":"10.77.0.2","gateway":"10.77.0.1",)") +
                             R"("dns_servers":["10.77.0.1"],)" + c.fields + "}";
    Result<Message> m = Decode(AsBytes(text));
    EXPECT_EQ(m ? std::string() : m.error().Text(), c.want) << c.fields;
  }

  // Everything valid but the DNS servers: fail-closed.
  Result<Message> no_dns =
      Decode(AsBytes(R"({"vpn_ip":"10.77.0.2","vpn_prefix":24,"mtu":1400,"gateway":"10.77.0.1"})"));
  ASSERT_FALSE(no_dns);
  EXPECT_EQ(no_dns.error().Text(),
            "netcfg: dns_servers required (fail-closed; no public DNS fallback)");
}

TEST(Message, ValidateChecksInOrder) {
  const struct {
    std::string name;
    void (*mutate)(Message&);
    std::string error;  // empty: valid
  } cases[] = {
      {"valid", [](Message&) {}, ""},
      {"prefix 8", [](Message& m) { m.VPNPrefix = 8; }, ""},
      {"prefix 32", [](Message& m) { m.VPNPrefix = 32; }, ""},
      {"eight dns servers", [](Message& m) { m.DNSServers.assign(8, "10.77.0.1"); }, ""},
      {"mtu 65535", [](Message& m) { m.MTU = 65535; }, ""},
      {"ipv6 vpn_ip", [](Message& m) { m.VPNIP = "fd00::2"; },
       R"(netcfg: invalid vpn_ip "fd00::2")"},
      {"mapped vpn_ip", [](Message& m) { m.VPNIP = "::ffff:10.77.0.2"; },
       R"(netcfg: invalid vpn_ip "::ffff:10.77.0.2")"},
      {"leading zero", [](Message& m) { m.VPNIP = "10.77.0.02"; },
       R"(netcfg: invalid vpn_ip "10.77.0.02")"},
      {"empty vpn_ip", [](Message& m) { m.VPNIP = ""; }, R"(netcfg: invalid vpn_ip "")"},
      // A node chooses what the host sends into the tunnel and where it asks for names:
      // nothing that would not leave the host, stays on a link or is no one host.
      {"loopback vpn_ip", [](Message& m) { m.VPNIP = "127.0.0.9"; },
       R"(netcfg: vpn_ip "127.0.0.9" is not a usable address (loopback))"},
      {"unspecified vpn_ip", [](Message& m) { m.VPNIP = "0.0.0.0"; },
       R"(netcfg: vpn_ip "0.0.0.0" is not a usable address (unspecified))"},
      {"link-local vpn_ip", [](Message& m) { m.VPNIP = "169.254.0.2"; },
       R"(netcfg: vpn_ip "169.254.0.2" is not a usable address (link-local))"},
      {"multicast vpn_ip", [](Message& m) { m.VPNIP = "239.1.1.1"; },
       R"(netcfg: vpn_ip "239.1.1.1" is not a usable address (multicast))"},
      {"prefix 0", [](Message& m) { m.VPNPrefix = 0; }, "netcfg: invalid vpn_prefix 0"},
      {"prefix 7", [](Message& m) { m.VPNPrefix = 7; }, "netcfg: invalid vpn_prefix 7"},
      {"prefix 33", [](Message& m) { m.VPNPrefix = 33; }, "netcfg: invalid vpn_prefix 33"},
      {"prefix -1", [](Message& m) { m.VPNPrefix = -1; }, "netcfg: invalid vpn_prefix -1"},
      {"mtu 0", [](Message& m) { m.MTU = 0; }, "netcfg: invalid mtu 0"},
      {"empty gateway", [](Message& m) { m.Gateway = ""; }, R"(netcfg: invalid gateway "")"},
      {"ipv6 gateway", [](Message& m) { m.Gateway = "fd00::1"; },
       R"(netcfg: invalid gateway "fd00::1")"},
      {"no dns", [](Message& m) { m.DNSServers.clear(); },
       "netcfg: dns_servers required (fail-closed; no public DNS fallback)"},
      {"ipv6 dns",
       [](Message& m) {
         m.DNSServers = {"10.77.0.1", "2606:4700::1111", "x"};
       },
       R"(netcfg: invalid dns_servers entry "2606:4700::1111")"},
      {"nine dns servers", [](Message& m) { m.DNSServers.assign(9, "10.77.0.1"); },
       "netcfg: 9 dns_servers, at most 8"},
      {"loopback dns", [](Message& m) { m.DNSServers = {"10.77.0.1", "127.0.0.53"}; },
       R"(netcfg: dns_servers entry "127.0.0.53" is not a usable address (loopback))"},
      {"unspecified dns", [](Message& m) { m.DNSServers = {"0.0.0.0"}; },
       R"(netcfg: dns_servers entry "0.0.0.0" is not a usable address (unspecified))"},
      {"link-local dns", [](Message& m) { m.DNSServers = {"169.254.169.254"}; },
       R"(netcfg: dns_servers entry "169.254.169.254" is not a usable address (link-local))"},
      {"multicast dns", [](Message& m) { m.DNSServers = {"224.0.0.251"}; },
       R"(netcfg: dns_servers entry "224.0.0.251" is not a usable address (multicast))"},
      {"broadcast dns", [](Message& m) { m.DNSServers = {"255.255.255.255"}; },
       R"(netcfg: dns_servers entry "255.255.255.255" is not a usable address (broadcast))"},
      // The first failing check wins.
      {"two faults", [](Message& m) { m.MTU = 0, m.VPNPrefix = 40; },
       "netcfg: invalid vpn_prefix 40"},
  };
  for (const auto& c : cases) {
    Message m = valid();
    c.mutate(m);
    EXPECT_EQ(m.Validate().Text(), c.error) << c.name;
  }
}

}  // namespace
}  // namespace brisdal::netcfg
