// Reading the kernel's answers: the end of a dump, the errors it may carry, and a dump
// the kernel marks interrupted, on datagrams made here.
#include "hostnet/linux/netlink.h"

#include <gtest/gtest.h>
#include <linux/rtnetlink.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "hostnet/linux/sys_error.h"

namespace brisdal::hostnet {
namespace {

constexpr uint32_t kSeq = 7;
constexpr uint32_t kPort = 4242;

// A datagram of netlink messages, each given as type, flags and an optional int payload.
class Datagram {
 public:
  Datagram& Add(uint16_t type, uint16_t flags = NLM_F_MULTI, std::optional<int> payload = {},
                uint32_t seq = kSeq) {
    const size_t start = bytes_.size();
    const size_t len = NLMSG_LENGTH(payload ? sizeof(int) : 0);
    bytes_.resize(start + NLMSG_ALIGN(len));
    nlmsghdr h{static_cast<uint32_t>(len), type, flags, seq, kPort};
    std::memcpy(bytes_.data() + start, &h, sizeof h);
    if (payload) std::memcpy(bytes_.data() + start + NLMSG_HDRLEN, &*payload, sizeof(int));
    return *this;
  }
  Result<bool> Read(std::vector<uint16_t>* seen) const {
    return ReadNetlinkAnswers(bytes_.data(), bytes_.size(), kSeq, kPort,
                              [&](const nlmsghdr* m) { seen->push_back(m->nlmsg_type); });
  }

 private:
  std::vector<char> bytes_;  // heap storage: aligned for nlmsghdr
};

TEST(NetlinkAnswers, DataUntilTheEndOfTheDump) {
  std::vector<uint16_t> seen;
  Result<bool> more = Datagram().Add(RTM_NEWROUTE).Add(RTM_NEWROUTE).Read(&seen);
  ASSERT_TRUE(more);
  EXPECT_FALSE(*more);
  Result<bool> done = Datagram().Add(RTM_NEWLINK).Add(NLMSG_DONE, NLM_F_MULTI, 0).Read(&seen);
  ASSERT_TRUE(done);
  EXPECT_TRUE(*done);
  EXPECT_EQ(seen, (std::vector<uint16_t>{RTM_NEWROUTE, RTM_NEWROUTE, RTM_NEWLINK}));
}

TEST(NetlinkAnswers, ErrorsAreSeen) {
  const struct {
    std::string name;
    Datagram datagram;
    int errno_want;  // 0: kDumpInterrupted
  } cases[] = {
      // The kernel reports a dump that failed part-way in its NLMSG_DONE.
      {"error in the end of a dump", Datagram().Add(RTM_NEWROUTE).Add(NLMSG_DONE, 0, -EMSGSIZE),
       EMSGSIZE},
      {"error answer", Datagram().Add(NLMSG_ERROR, 0, -ESRCH), ESRCH},
      {"interrupted dump", Datagram().Add(RTM_NEWROUTE, NLM_F_MULTI | NLM_F_DUMP_INTR), 0},
      {"interrupted at its end", Datagram().Add(NLMSG_DONE, NLM_F_MULTI | NLM_F_DUMP_INTR, 0), 0},
      {"answer to another request", Datagram().Add(RTM_NEWROUTE, NLM_F_MULTI, {}, kSeq + 1),
       EPROTO},
  };
  for (const auto& c : cases) {
    std::vector<uint16_t> seen;
    Result<bool> got = c.datagram.Read(&seen);
    ASSERT_FALSE(got) << c.name;
    if (c.errno_want == 0) {
      EXPECT_EQ(got.error(), kDumpInterrupted) << c.name;
    } else {
      EXPECT_EQ(SysErrno(got.error()), c.errno_want) << c.name << ": " << got.error().Text();
    }
  }
}

TEST(NetlinkAnswers, AnAcknowledgementEndsARequest) {
  std::vector<uint16_t> seen;
  Result<bool> acked = Datagram().Add(RTM_NEWROUTE, 0).Add(NLMSG_ERROR, 0, 0).Read(&seen);
  ASSERT_TRUE(acked);
  EXPECT_TRUE(*acked);
  EXPECT_EQ(seen, std::vector<uint16_t>{RTM_NEWROUTE});
}

}  // namespace
}  // namespace brisdal::hostnet
