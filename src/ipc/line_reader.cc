#include "ipc/line_reader.h"

#include <algorithm>
#include <utility>

namespace brisdal::ipc {

const Error kErrEndOfStream = Error::New("ipc: end of stream");
const Error kErrLineTooLong = Error::New("ipc: request line longer than 16 MiB");
const Error kErrLineBudget = Error::New("ipc: unfinished request lines of all clients over their budget");

Result<std::string> LineReader::ReadLine() {
  (void)recharge(pending_.capacity());  // the caller is done with the last line
  for (;;) {
    const size_t lf = pending_.find('\n', scanned_);
    if (lf != std::string::npos) {
      if (lf > max_line_) return Fail(kErrLineTooLong);
      return takeLine(lf);
    }
    scanned_ = pending_.size();
    if (pending_.size() > max_line_) return Fail(kErrLineTooLong);
    // Never read further than one byte past the limit: that is enough to know.
    const size_t room = std::min(chunk_.size(), max_line_ + 1 - pending_.size());
    Result<size_t> n = conn_.Read(std::span(chunk_.data(), room));
    if (!n) return Fail(n.error());
    if (*n == 0) return Fail(kErrEndOfStream);
    if (!reserve(pending_.size() + *n)) return Fail(kErrLineBudget);
    pending_.append(reinterpret_cast<const char*>(chunk_.data()), *n);
  }
}

// The line keeps the storage it grew in (and its charge); what followed it, less than
// one read, moves to storage of its own.
std::string LineReader::takeLine(size_t lf) {
  std::string line = std::move(pending_);
  pending_.assign(line, lf + 1);
  line.resize(lf);
  scanned_ = 0;
  (void)recharge(line.capacity() + pending_.capacity());
  return line;
}

// Grows pending_ to hold bytes, doubling as a string would, charged before it grows.
bool LineReader::reserve(size_t bytes) {
  if (bytes <= pending_.capacity()) return true;
  const size_t capacity = std::min(std::max(bytes, pending_.capacity() * 2), max_line_ + 1);
  if (!recharge(capacity)) return false;
  pending_.reserve(capacity);
  return true;
}

// Makes the charge what capacity bytes of storage cost; false when the budget cannot
// cover an increase (the charge is then unchanged).
bool LineReader::recharge(size_t capacity) {
  if (budget_ == nullptr) return true;
  const size_t due = capacity > kUnchargedLineBytes ? capacity - kUnchargedLineBytes : 0;
  if (due > charged_ && !budget_->Take(due - charged_)) return false;
  if (due < charged_) budget_->Give(charged_ - due);
  charged_ = due;
  return true;
}

}  // namespace brisdal::ipc
