/*
 * Decides whether a record's epoch and sequence number are new, and remembers the accepted ones in
 * a circular bitmap. CheckAndMark takes the lock and hands over to checkAndMarkLocked, which tests
 * and marks in one step, so two threads cannot both have the same number accepted. The Locked
 * methods expect mu_ to be held already.
 */
#include "core/replay/window.h"

#include <algorithm>

#include "base/errorf.h"

namespace brisdal::replay {

const Error kReplayDetected = Error::New("replay detected");
const Error kSequenceTooOld = Error::New("replay: sequence too old");

namespace {

constexpr uint64_t kWordBits = 64;

uint64_t effectiveSize(uint64_t size) {
  return size == 0 ? kDefaultWindowSize : std::min(size, kMaxWindowSize);
}

// Words for size bits, rounded up without overflowing for the largest sizes.
uint64_t wordsFor(uint64_t size) { return size / kWordBits + (size % kWordBits != 0); }

}  // namespace

// The bitmap is sized from window_size_, which must stay declared before it. Size 100 gives two
// words, so 128 bits.
Window::Window(uint64_t size)
    : window_size_(effectiveSize(size)), bitmap_(wordsFor(window_size_)) {}

std::unique_ptr<Window> NewWindow(uint64_t size) { return std::make_unique<Window>(size); }

Error Window::CheckAndMark(uint32_t epoch, uint64_t sequence) {
  std::lock_guard lock(mu_);
  return checkAndMarkLocked(epoch, sequence);
}

void Window::Reset(uint32_t epoch) {
  std::lock_guard lock(mu_);
  epoch_ = epoch;
  clearLocked();
}

std::unique_ptr<Window> Window::Clone() const {
  std::lock_guard lock(mu_);
  // The stored size is already clamped, so the copy gets the same size and a bitmap of equal
  // length.
  auto copy = std::make_unique<Window>(window_size_);
  copy->epoch_ = epoch_;
  copy->highest_ = highest_;
  copy->have_ = have_;
  copy->bitmap_ = bitmap_;
  return copy;
}

Error Window::checkAndMarkLocked(uint32_t epoch, uint64_t sequence) {
  if (epoch < epoch_) return Errorf("replay: epoch too old (%d < %d)", epoch, epoch_);
  if (epoch > epoch_) {
    epoch_ = epoch;
    clearLocked();
  }
  // Without have_, an empty window would look like one whose highest number is 0, and a first
  // record numbered 0 would be refused as a duplicate.
  if (!have_) {
    highest_ = sequence;
    have_ = true;
    setLocked(sequence);
    return Error();
  }
  if (sequence > highest_) {
    advanceLocked(sequence);
    return Error();
  }
  // The subtraction cannot wrap, as sequence is at most highest_ here. With size 100 and highest
  // 500, 401 is still inside and 400 is too old.
  if (highest_ - sequence >= window_size_) return Errorf("%w (%d)", kSequenceTooOld, sequence);
  if (testLocked(sequence)) return Errorf("replay: duplicate sequence %d", sequence);
  setLocked(sequence);
  return Error();
}

void Window::clearLocked() {
  highest_ = 0;
  have_ = false;
  std::fill(bitmap_.begin(), bitmap_.end(), 0);
}

bool Window::testLocked(uint64_t sequence) const {
  const uint64_t bit = sequence % (bitmap_.size() * kWordBits);
  return (bitmap_[bit / kWordBits] >> (bit % kWordBits)) & 1;
}

void Window::setLocked(uint64_t sequence) {
  const uint64_t bit = sequence % (bitmap_.size() * kWordBits);
  bitmap_[bit / kWordBits] |= uint64_t{1} << (bit % kWordBits);
}

// Moves the highest number to sequence (above it), forgetting the numbers that fall
// out of the window: the bits of highest+1 .. sequence held numbers a whole bitmap
// older and are cleared before sequence is marked.
void Window::advanceLocked(uint64_t sequence) {
  const uint64_t bits = bitmap_.size() * kWordBits;
  // A jump this long passes every slot, so nothing in the bitmap is worth keeping.
  if (sequence - highest_ >= bits) {
    std::fill(bitmap_.begin(), bitmap_.end(), 0);
  } else {
    for (uint64_t s = highest_ + 1; s != sequence + 1; s++) {
      const uint64_t bit = s % bits;
      // From 60 to 200 in a 256-bit map, 61 to 63 go bit by bit, 64 to 191 as two words, and 192
      // to 200 bit by bit.
      if (bit % kWordBits == 0 && sequence - s + 1 >= kWordBits) {
        bitmap_[bit / kWordBits] = 0;  // a whole word at once
        s += kWordBits - 1;
      } else {
        bitmap_[bit / kWordBits] &= ~(uint64_t{1} << (bit % kWordBits));
      }
    }
  }
  highest_ = sequence;
  setLocked(sequence);
}

}  // namespace brisdal::replay
