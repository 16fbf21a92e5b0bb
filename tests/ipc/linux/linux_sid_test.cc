#include "ipc/linux/linux_sid.h"

#include <gtest/gtest.h>

namespace brisdal::ipc {
namespace {

TEST(LinuxSIDTest, UsersAndGroupsRoundTrip) {
  EXPECT_EQ(SIDUser(UserSID(1000)), 1000u);
  EXPECT_EQ(SIDGroup(GroupSID(27)), 27u);
  EXPECT_FALSE(SIDUser(GroupSID(27)));
  EXPECT_FALSE(SIDUser("S-1-22-1-1000-5"));
  EXPECT_FALSE(SIDUser("S-1-22-1-4294967296"));
  EXPECT_FALSE(SIDUser("S-1-22-1-"));
  EXPECT_FALSE(SIDUser("S-1-5-18"));
}

}  // namespace
}  // namespace brisdal::ipc
