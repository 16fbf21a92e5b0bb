// The Windows platform device for real: without wintun.dll beside the executable it is
// not linked, whatever lies in the working directory.
#include "tun/platform.h"

#include <windows.h>

#include <gtest/gtest.h>

#include "tun/windows/test_paths.h"

namespace brisdal::tun {
namespace {

constexpr char kNotLinked[] = "wintun production adapter is not linked in protocol core";

// The working directory holds a wintun.dll (an incomplete one) for the test's length.
class InLibraryFolder {
 public:
  InLibraryFolder() {
    saved_.resize(MAX_PATH * 4);
    saved_.resize(::GetCurrentDirectoryW(DWORD(saved_.size()), saved_.data()));
    const std::wstring dir = (testutil::ExecutableDir() / "incomplete_wintun").wstring();
    EXPECT_TRUE(::SetCurrentDirectoryW(dir.c_str()));
  }
  ~InLibraryFolder() { ::SetCurrentDirectoryW(saved_.c_str()); }

 private:
  std::wstring saved_;
};

TEST(PlatformTest, WithoutTheLibraryTheAdapterIsNotLinked) {
  InLibraryFolder cwd;
  Result<std::shared_ptr<Device>> device = OpenPlatformDevice(Context(), Config{});
  ASSERT_FALSE(device);
  EXPECT_TRUE(Is(device.error(), kErrWintunNotLinked));
  EXPECT_NE(device.error().Text().find("wintun.dll missing beside service binary"),
            std::string::npos)
      << device.error().Text();

  Result<std::shared_ptr<Device>> through = TunFactory(PlatformFactory()).Open(Context(), {});
  ASSERT_FALSE(through);
  EXPECT_EQ(through.error().Text(), kNotLinked);
}

TEST(PlatformTest, CancelledContextFailsBeforeLoading) {
  auto [ctx, cancel] = WithCancel(Context());
  cancel();
  Result<std::shared_ptr<Device>> device = OpenPlatformDevice(ctx, Config{});
  ASSERT_FALSE(device);
  EXPECT_EQ(device.error(), kCanceled);
}

}  // namespace
}  // namespace brisdal::tun
