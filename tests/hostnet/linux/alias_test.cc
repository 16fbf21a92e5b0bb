// Linux interface names are case-sensitive: "brisdal" is another interface than our
// "Brisdal", and must neither be taken for it nor be left out of the egress set as it.
#include "hostnet/alias.h"

#include <gtest/gtest.h>

#include "hostnet/adapters.h"
#include "hostnet/egress.h"
#include "hostnet/fake/fake_host_network.h"
#include "hostnet/testing/fake_hosts.h"

namespace brisdal::hostnet {
namespace {

using testutil::Adapter;

TEST(LinuxAlias, NamesCompareExactly) {
  EXPECT_TRUE(SameAlias("Brisdal", "Brisdal"));
  EXPECT_FALSE(SameAlias("brisdal", "Brisdal"));
  EXPECT_FALSE(SameAlias("ETH0", "eth0"));
}

TEST(LinuxAlias, AUsersInterfaceThatDiffersInCaseIsNotOurs) {
  FakeHostNetwork host(FakeHostState{.Adapters = {
                                         Adapter(4, 4, "brisdal", "", 6, true, 0),
                                         Adapter(9, 9, "Brisdal", "tun", 131, false, 0),
                                     }});
  EXPECT_EQ(*InterfaceIndexByAlias(host, "Brisdal"), 9u);
  EXPECT_TRUE(Is(InterfaceIndexByAlias(host, "BRISDAL").error(), kNotFound));
  EXPECT_EQ(*ListActiveEgressIfIndexes(host, kTunnelAlias), std::vector<uint32_t>{4});
}

}  // namespace
}  // namespace brisdal::hostnet
