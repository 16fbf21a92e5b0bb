// The transports the client can dial, keyed by profile, and the racing dial that tries
// a primary profile and, after a short delay or as soon as the primary fails, a
// fallback profile to the same endpoint.
//
// Racing dial (DialWithRacing): the primary is dialled at once; the fallback starts
// after FallbackDelay (250 ms when below 1 ns) or at once when the primary fails,
// whichever is earlier; no fallback when it is empty or equals the primary. The first
// connection wins: the other dial is cancelled, and a connection it still produces is
// closed, never returned. Both failing returns the error of the one that failed last;
// a profile not registered fails that dial with "transport not registered: %s". When
// ctx ends first its error is returned and every connection the dials still produce
// is closed. MaxParallel is carried; the race never runs more than the two dials.
//
// Ownership and threads: the registry shares its transports with the dials. Each dial
// runs on a task owned by the registry; the call returns as soon as it has a result,
// and a drain task receives what the other dial still produces. The destructor joins
// these tasks, so a registry must outlive its racing dials' callers, and transports
// must honour cancellation for the destructor to return promptly.
// Thread-safety: every member may be called from any thread (Register under a write
// lock, lookups under a read lock).
#pragma once

#include <chrono>
#include <map>
#include <memory>

#include "base/context.h"
#include "base/error.h"
#include "base/shared_mutex.h"
#include "core/transport/conn.h"
#include "core/transport/dial_config.h"
#include "core/transport/task_group.h"
#include "core/transport/transport.h"

namespace brisdal::transport {

inline constexpr std::chrono::milliseconds kDefaultFallbackDelay{250};

struct RacingConfig {
  transport::Profile Primary{};
  transport::Profile Fallback{};              // empty or equal to Primary: no fallback
  std::chrono::nanoseconds FallbackDelay{0};  // below 1 ns: kDefaultFallbackDelay
  int MaxParallel = 0;
};

class Registry {
 public:
  Registry() = default;
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;
  ~Registry() = default;

  // Stores transport (not null) under its profile, replacing an earlier one.
  void Register(std::shared_ptr<Transport> transport);
  // The transport registered for profile, or null.
  std::shared_ptr<Transport> Get(const transport::Profile& profile) const;

  Result<std::shared_ptr<Conn>> DialWithRacing(const Context& ctx, const RacingConfig& racing,
                                               const DialConfig& config);

 private:
  mutable SharedMutex mu_;
  std::map<transport::Profile, std::shared_ptr<Transport>> transports_;  // guarded by mu_
  TaskGroup tasks_;  // declared last: joined before the transports go
};

}  // namespace brisdal::transport
