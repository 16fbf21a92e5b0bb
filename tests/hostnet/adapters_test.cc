/*
 * Checks the lookups that turn an interface index into a name and an alias into an index or a
 * yes/no answer, all run over a fake host's adapter list. Bad arguments, missing adapters and a
 * failing listing must stay distinguishable to callers.
 */
#include "hostnet/adapters.h"

#include <gtest/gtest.h>

#include "hostnet/fake/fake_host_network.h"
#include "hostnet/testing/fake_hosts.h"

namespace brisdal::hostnet {
namespace {

using testutil::PhysicalHostWithTunnel;

TEST(Adapters, FriendlyNameByIfIndex) {
  FakeHostState state = PhysicalHostWithTunnel();
  // Shares index 5 with a named adapter and is placed ahead of it, so the lookup must not stop at
  // the first match.
  state.Adapters.insert(state.Adapters.begin(), FakeAdapter{.Info = {.InterfaceIndex = 5}});
  FakeHostNetwork host(state);

  EXPECT_EQ(*AdapterFriendlyNameByIfIndex(host, 5), "Wi-Fi");  // the unnamed one is skipped
  EXPECT_EQ(AdapterFriendlyNameByIfIndex(host, 0).error(), kIfIndexRequired);
  Result<std::string> missing = AdapterFriendlyNameByIfIndex(host, 99);
  EXPECT_EQ(missing.error().Text(), "winnet: no adapter FriendlyName for ifIndex 99");
  // The text is specific to the lookup, but callers can still test for the general kNotFound.
  EXPECT_TRUE(Is(missing.error(), kNotFound));
}

TEST(Adapters, LookupsByAlias) {
  FakeHostNetwork host(PhysicalHostWithTunnel());
  EXPECT_TRUE(*AdapterExistsByAlias(host, "Brisdal"));
  EXPECT_FALSE(*AdapterExistsByAlias(host, "Brisdal 2"));
  // An alias of only whitespace counts as empty; others are trimmed, so " Nope " is reported as
  // "Nope".
  EXPECT_EQ(AdapterExistsByAlias(host, " \t").error(), kAliasRequired);

  EXPECT_EQ(*InterfaceIndexByAlias(host, "  Wi-Fi "), testutil::kWlanIndex);
  EXPECT_EQ(InterfaceIndexByAlias(host, "").error(), kAliasRequired);
  Result<uint32_t> missing = InterfaceIndexByAlias(host, " Nope ");
  EXPECT_EQ(missing.error().Text(), R"(winnet: no adapter for Alias="Nope")");
  EXPECT_TRUE(Is(missing.error(), kNotFound));
}

TEST(Adapters, ListingErrorsPassThrough) {
  FakeHostNetwork host(PhysicalHostWithTunnel());
  // Always keeps the fault active for all three lookups, since each lists the adapters anew.
  host.InjectFault(FakeOp::kListAdapters, {.Text = "listing broke", .Always = true});
  EXPECT_EQ(AdapterFriendlyNameByIfIndex(host, 3).error().Text(), "listing broke");
  EXPECT_EQ(AdapterExistsByAlias(host, "Brisdal").error().Text(), "listing broke");
  EXPECT_EQ(InterfaceIndexByAlias(host, "Brisdal").error().Text(), "listing broke");
}

}  // namespace
}  // namespace brisdal::hostnet
