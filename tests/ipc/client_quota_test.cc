#include "ipc/client_quota.h"

#include <gtest/gtest.h>

#include <deque>

namespace brisdal::ipc {
namespace {

TEST(ClientQuotaTest, APeerFillsItsShareAndEveryoneTheTotal) {
  ClientQuota quota(2, 3);
  std::deque<ClientQuota::Lease> held;
  struct Step {
    const char* peer;
    bool admitted;
  };
  const Step steps[] = {
      {"uid=1", true}, {"uid=1", true}, {"uid=1", false},  // its share is full
      {"uid=2", true},                                     // others still get in
      {"uid=3", false},                                    // the total is full
  };
  for (const Step& s : steps) {
    std::optional<ClientQuota::Lease> lease = quota.Admit(s.peer);
    EXPECT_EQ(lease.has_value(), s.admitted) << s.peer;
    if (lease) held.push_back(std::move(*lease));
  }
  held.pop_front();  // one of uid=1's goes
  EXPECT_TRUE(quota.Admit("uid=3").has_value());
  EXPECT_TRUE(quota.Admit("uid=1").has_value());  // the lease above was given back at once
}

}  // namespace
}  // namespace brisdal::ipc
