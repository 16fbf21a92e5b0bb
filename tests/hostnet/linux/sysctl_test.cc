#include "hostnet/linux/sysctl.h"

#include <gtest/gtest.h>

namespace brisdal::hostnet {
namespace {

// The name becomes part of a path under /proc/sys: nothing may lead outside it.
TEST(SysctlTest, InterfaceNamesThatCouldLeaveTheTreeAreRefused) {
  for (const std::string bad : {"", ".", "..", "../../kernel", "a/b", "eth0:1", "two words",
                                "sixteen-chars-xx"}) {
    Result<std::string> path = IPv6DisableSetting(bad);
    ASSERT_FALSE(path) << bad;
    EXPECT_EQ(path.error().Text(), "hostnet: bad interface name \"" + bad + "\"");
  }
  EXPECT_EQ(*IPv6DisableSetting("eth0.100"), "/proc/sys/net/ipv6/conf/eth0.100/disable_ipv6");
  EXPECT_EQ(*RPFilterSetting("Brisdal"), "/proc/sys/net/ipv4/conf/Brisdal/rp_filter");
}

}  // namespace
}  // namespace brisdal::hostnet
