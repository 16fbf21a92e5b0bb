// Replay protection for one key epoch: the record sequence numbers already accepted.
//
// A sliding window anchored at the highest sequence number accepted so far. A number
// above it is always fresh and moves the window; one inside the window is fresh once;
// one windowSize or more below the highest is refused as too old. A record for a later
// epoch resets the window to that epoch; one for an earlier epoch is refused.
//
// Errors (plain texts; the session wraps them with kReplayDetected, "%w: %v"):
// "replay: epoch too old (%d < %d)", "replay: sequence too old (%d)",
// "replay: duplicate sequence %d". A refused number leaves the window unchanged.
// Thread-safety: every operation takes the window's own lock. The session calls
// CheckAndMark while holding its session lock (lock order: session, then window).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "base/error.h"

namespace brisdal::replay {

// "replay detected": what the session reports for a refused record, compared by
// identity by its callers.
extern const Error kReplayDetected;
// "replay: sequence too old": the cause of a refusal for a number below the window.
extern const Error kSequenceTooOld;

inline constexpr uint64_t kDefaultWindowSize = 1024;
// The largest window: its bitmap is 8 KiB. A larger size is taken as this one, so that
// a setting cannot make every epoch allocate without bound.
inline constexpr uint64_t kMaxWindowSize = 65536;

class Window {
 public:
  // size 0 means kDefaultWindowSize, one above kMaxWindowSize that. The window starts
  // at epoch 0 with nothing accepted.
  explicit Window(uint64_t size);
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  // Empty error: the record is fresh and is now recorded.
  Error CheckAndMark(uint32_t epoch, uint64_t sequence);

  // Starts over at epoch with nothing accepted.
  void Reset(uint32_t epoch);

  // An independent copy with its own lock, taken under this window's lock.
  std::unique_ptr<Window> Clone() const;

 private:
  Error checkAndMarkLocked(uint32_t epoch, uint64_t sequence);
  void clearLocked();
  bool testLocked(uint64_t sequence) const;
  void setLocked(uint64_t sequence);
  void advanceLocked(uint64_t sequence);

  mutable std::mutex mu_;
  // All fields below are guarded by mu_.
  uint64_t window_size_;
  uint32_t epoch_ = 0;
  uint64_t highest_ = 0;
  bool have_ = false;
  // One bit per sequence number, indexed by the number modulo the bitmap's bit count
  // (windowSize rounded up to whole words), so moving the window clears only the bits
  // of the numbers it passes instead of shifting every slot.
  std::vector<uint64_t> bitmap_;
};

// A window of size (0 means kDefaultWindowSize; at most kMaxWindowSize).
std::unique_ptr<Window> NewWindow(uint64_t size);

}  // namespace brisdal::replay
