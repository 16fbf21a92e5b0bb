// The keepalive delay: a base period plus random jitter, so that many clients do not
// ping in step.
#include "core/session/errors.h"
#include "core/session/session.h"

namespace brisdal::session {
namespace {

constexpr Duration kDefaultJitter = std::chrono::seconds(5);

}  // namespace

Result<Duration> Session::KeepaliveDelay() const {
  const Duration interval = cfg_.KeepaliveInterval;
  if (interval < Duration(1)) return Fail(kKeepaliveDisabled);
  Duration jitter = cfg_.KeepaliveJitter;
  if (jitter <= Duration(0)) jitter = interval >= kDefaultJitter ? kDefaultJitter : interval / 5;
  if (jitter == Duration(0)) return interval;
  RandomSource& source = cfg_.KeepaliveRand ? *cfg_.KeepaliveRand : SystemRandom();
  auto extra = randIntn(source, jitter.count() + 1);
  if (!extra) return Fail(extra.error());
  return interval + Duration(*extra);
}

}  // namespace brisdal::session
