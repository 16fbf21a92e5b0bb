// Opening a LinuxTunDevice where it cannot work; nothing here needs privileges.
#include <gtest/gtest.h>

#include "tun/factory.h"
#include "tun/linux/linux_tun_device.h"

namespace brisdal::tun {
namespace {

TEST(LinuxTunDeviceOpenTest, MissingTunFacilityIsNotLinked) {
  Result<std::shared_ptr<LinuxTunDevice>> device =
      LinuxTunDevice::OpenAt(Context(), Config{}, "/nonexistent/net/tun");
  ASSERT_FALSE(device);
  EXPECT_TRUE(Is(device.error(), kErrWintunNotLinked));
  EXPECT_EQ(device.error().Text(),
            "wintun production adapter is not linked in protocol core: tun: open "
            "/nonexistent/net/tun: no such file or directory");

  auto factory = std::make_shared<const Factory>(
      Factory{[](const Context& ctx, const Config& config) -> Result<std::shared_ptr<Device>> {
        auto opened = LinuxTunDevice::OpenAt(ctx, config, "/nonexistent/net/tun");
        if (!opened) return Fail(opened.error());
        return std::shared_ptr<Device>(*opened);
      }});
  Result<std::shared_ptr<Device>> through = TunFactory(factory).Open(Context(), Config{});
  ASSERT_FALSE(through);
  EXPECT_EQ(through.error().Text(), "wintun production adapter is not linked in protocol core");
}

TEST(LinuxTunDeviceOpenTest, CancelledContextFailsBeforeAnything) {
  auto [ctx, cancel] = WithCancel(Context());
  cancel();
  Result<std::shared_ptr<LinuxTunDevice>> device =
      LinuxTunDevice::OpenAt(ctx, Config{}, "/nonexistent/net/tun");
  ASSERT_FALSE(device);
  EXPECT_EQ(device.error(), kCanceled);
}

TEST(LinuxTunDeviceOpenTest, OverlongNameIsRefused) {
  Result<std::shared_ptr<LinuxTunDevice>> device =
      LinuxTunDevice::Open(Context(), Config{"a-name-longer-than-15", 0});
  ASSERT_FALSE(device);
  EXPECT_TRUE(Is(device.error(), kErrWintunNotLinked));
  EXPECT_NE(device.error().Text().find("too long"), std::string::npos);
}

}  // namespace
}  // namespace brisdal::tun
