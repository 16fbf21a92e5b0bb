// Loading wintun.dll for real under the system loader: refused when it is missing,
// unloadable or incomplete, with the path and the system's reason in the error.
#include "tun/windows/wintun_library.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/errorf.h"
#include "base/windows/wide.h"
#include "base/windows/win_error.h"
#include "tun/device.h"
#include "tun/windows/test_paths.h"

namespace brisdal::tun {
namespace {

constexpr char kNotLinked[] = "wintun production adapter is not linked in protocol core: ";

TEST(WintunLibraryTest, RefusesWhatIsNotAWholeLibrary) {
  testutil::TempDir empty;
  testutil::TempDir garbage;
  std::ofstream(garbage.Path() / "wintun.dll") << "not a library";
  const std::filesystem::path incomplete = testutil::ExecutableDir() / "incomplete_wintun";
  // The system's reason is printed, not kept: the loader's own code for a file that is
  // no library differs between systems, so that case checks what comes before it.
  struct Case {
    const char* what;
    std::filesystem::path dir;
    std::string call;  // what failed
    uint32_t code;     // the reason; 0: any
  };
  const Case cases[] = {
      {"missing", empty.Path(), "wintun.dll missing beside service binary (%s)",
       ERROR_FILE_NOT_FOUND},
      {"not a library", garbage.Path(), "LoadLibraryEx(%s)", 0},
      {"incomplete", incomplete, "GetProcAddress(%s, WintunOpenAdapter)", ERROR_PROC_NOT_FOUND},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Result<std::shared_ptr<const WintunApi>> api = LoadWintunFrom(c.dir.wstring());
    ASSERT_FALSE(api);
    EXPECT_TRUE(Is(api.error(), kErrWintunNotLinked));
    const std::string path = Narrow((c.dir / "wintun.dll").wstring());
    const std::string head = kNotLinked + Sprintf(c.call, path) + ": ";
    if (c.code != 0) {
      EXPECT_EQ(api.error().Text(), head + WinErrorText(c.code));
    } else {
      EXPECT_EQ(api.error().Text().substr(0, head.size()), head) << api.error().Text();
      EXPECT_GT(api.error().Text().size(), head.size());
    }
  }
}

TEST(WintunLibraryTest, NoneBesideTheExecutable) {
  Result<std::shared_ptr<const WintunApi>> api = preloadWintunBesideExecutable();
  ASSERT_FALSE(api);
  EXPECT_TRUE(Is(api.error(), kErrWintunNotLinked));
  const std::string path = Narrow((testutil::ExecutableDir() / "wintun.dll").wstring());
  EXPECT_EQ(api.error().Text(),
            kNotLinked + Sprintf("wintun.dll missing beside service binary (%s)", path) + ": " +
                WinErrorText(ERROR_FILE_NOT_FOUND));
}

}  // namespace
}  // namespace brisdal::tun
