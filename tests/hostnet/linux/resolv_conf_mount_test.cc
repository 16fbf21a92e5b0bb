// resolv.conf that is a mount point of its own, as in containers and under
// `ip netns exec`: renaming over it fails, so it must be rewritten in place.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>

#include "hostnet/linux/resolv_conf.h"
#include "recoverylog/testing/temp_dir.h"
#include "tun/testing/netns.h"

namespace brisdal::hostnet {
namespace {

using testutil::ReadFile;
using testutil::WriteFile;

constexpr char kOriginal[] = "nameserver 192.0.2.53\n";

TEST(ResolvConfMountTest, ABindMountedFileIsRewrittenInPlaceAndRestored) {
  testutil::TempDir dir;
  const std::string source = dir.File("netns-resolv.conf");
  const std::string path = dir.File("resolv.conf");
  const std::string backup = dir.File("data/Brisdal/Client/resolv.conf.backup");
  WriteFile(source, kOriginal);
  WriteFile(path, "");
  brisdal::testutil::InNewNetns([&] {
    // A private mount namespace: the bind mount dies with the child.
    ASSERT_EQ(::unshare(CLONE_NEWNS), 0);
    ASSERT_EQ(::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0);
    ASSERT_EQ(::mount(source.c_str(), path.c_str(), nullptr, MS_BIND, nullptr), 0);

    ResolvConf conf(path, backup);
    ASSERT_FALSE(conf.Set("Brisdal", {"10.77.0.1"}));
    EXPECT_EQ(conf.ServersFor("Brisdal").value(), std::vector<std::string>{"10.77.0.1"});
    EXPECT_NE(ReadFile(source).find("nameserver 10.77.0.1"), std::string::npos)
        << "the file under the mount must carry the tunnel's servers";

    ASSERT_TRUE(conf.Restore());
    EXPECT_EQ(ReadFile(source), kOriginal);
    EXPECT_FALSE(std::filesystem::exists(path + ".brisdal-tmp"));
  });
}

}  // namespace
}  // namespace brisdal::hostnet
