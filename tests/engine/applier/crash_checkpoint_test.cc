#include "engine/applier/crash_checkpoint.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "recoverylog/testing/temp_dir.h"

namespace brisdal::engine {
namespace {

using brisdal::testutil::ScopedEnv;

TEST(CrashAfterDeathTest, StopsTheProcessAtTheNamedStep) {
  ScopedEnv env(kCrashAfterEnv, " Default_VPN_0.0.0.0/1\n");
  EXPECT_EXIT(CrashAfter("default_vpn_0.0.0.0/1"), ::testing::ExitedWithCode(kCrashExitStatus),
              "^BRISDAL_CRASH_CHECKPOINT=default_vpn_0\\.0\\.0\\.0/1\n"
              "brisdal: fault-inject crash after default_vpn_0\\.0\\.0\\.0/1\n$");
}

TEST(CrashAfterDeathTest, OtherStepsAndNoVariablePassThrough) {
  const std::optional<std::string> values[] = {std::nullopt, "", "  ", "tun_dns"};
  for (const auto& value : values) {
    ScopedEnv env(kCrashAfterEnv, value);
    CrashAfter("tun_addr");
    CrashAfter("");
  }
}

}  // namespace
}  // namespace brisdal::engine
