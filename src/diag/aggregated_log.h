// AggregatedLog: an event that an outside party can make us repeat without end (a
// refused connection, a failed handshake), logged at a bounded rate and counted.
//
// Per key (the source: "uid=1000", "10.0.0.5"), the first occurrence after a quiet
// interval is logged at once with its own detail; the occurrences that follow are only
// counted, and each interval that counted some ends in one summary:
//
//   WARN IPC peer_refused refused 1,234 connections from uid=1001 in the last 60 s
//
// So a source reconnecting 65,000 times a second costs the log one line a minute, and
// costs us a map lookup per occurrence. At most max_keys sources are tracked at once;
// occurrences from further sources are counted under the key "other sources".
//
// The log has no thread: summaries are written by Note and by Flush, which an owner
// that waits anyway calls when NextFlush says one is due. Time is passed in, so a test
// needs no clock.
//
// Thread-safety: every member may be called from any thread; no lock is held while
// logging.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "diag/event.h"  // the levels

namespace brisdal::diag {

class AggregatedLog {
 public:
  using Clock = std::chrono::steady_clock;

  struct Options {
    std::string_view Level;      // kLevelWarn, ...
    std::string_view Component;  // "IPC"
    std::string_view Event;      // "peer_refused"
    std::string_view Summary;    // "refused %s connections from %s in the last %d s": count, key, seconds
    std::chrono::seconds Interval{60};
    size_t MaxKeys = 1024;
  };

  explicit AggregatedLog(const Options& options);

  // One occurrence from key: logged with detail as the message when key has been quiet
  // for an interval, otherwise counted.
  void Note(const std::string& key, std::string_view detail, Clock::time_point now = Clock::now());

  // Logs the summaries whose interval is over.
  void Flush(Clock::time_point now = Clock::now());

  // When the earliest pending summary is due; none when nothing is counted.
  std::optional<Clock::time_point> NextFlush() const;

 private:
  struct Window {
    Clock::time_point started;
    uint64_t counted = 0;  // occurrences not logged one by one
  };

  // Ends the window at it when it is over: its summary when it counted any (a new
  // window then starts), nothing when it was quiet (the key is forgotten).
  std::optional<std::string> endIfOverLocked(std::map<std::string, Window>::iterator& it, Clock::time_point now);
  void write(std::string_view message) const;

  const std::string level_, component_, event_, summary_;
  const std::chrono::seconds interval_;
  const size_t max_keys_;
  mutable std::mutex mu_;
  std::map<std::string, Window> windows_;  // guarded by mu_
};

// 1234567 as "1,234,567".
std::string GroupThousands(uint64_t n);

}  // namespace brisdal::diag
