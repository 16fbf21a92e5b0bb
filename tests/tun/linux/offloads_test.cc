#include "tun/linux/offloads.h"

#include <gtest/gtest.h>
#include <linux/if_tun.h>

#include <cerrno>
#include <vector>

namespace brisdal::tun {
namespace {

// A kernel before Linux 6.2 refuses the UDP offloads with EINVAL; the device must
// still open with the others.
TEST(NegotiateOffloads, FallsBackToWhatTheKernelTakes) {
  constexpr unsigned kUDP = kTunUSO4 | kTunUSO6;
  constexpr unsigned kTCP = TUN_F_CSUM | TUN_F_TSO4 | TUN_F_TSO6;
  struct Case {
    const char* name;
    unsigned refused;  // flags the fake kernel refuses
    bool ok;
    unsigned flags;
    bool udp;
    std::vector<unsigned> asked;
  };
  const Case cases[] = {
      {"takes all", 0, true, kTCP | kUDP, true, {kTCP | kUDP}},
      {"before 6.2", kUDP, true, kTCP, false, {kTCP | kUDP, kTCP}},
      {"refuses all", TUN_F_CSUM, false, 0, false, {kTCP | kUDP, kTCP}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<unsigned> asked;
    Result<TunOffloads> taken = NegotiateOffloads([&](unsigned flags) {
      asked.push_back(flags);
      return (flags & c.refused) != 0 ? EINVAL : 0;
    });
    EXPECT_EQ(asked, c.asked);
    ASSERT_EQ(static_cast<bool>(taken), c.ok);
    if (!c.ok) {
      EXPECT_EQ(taken.error().Text(), "invalid argument");
      continue;
    }
    EXPECT_EQ(taken->Flags, c.flags);
    EXPECT_EQ(taken->UDP, c.udp);
    EXPECT_EQ(taken->UDPRefusal, c.udp ? 0 : EINVAL);
  }
}

}  // namespace
}  // namespace brisdal::tun
