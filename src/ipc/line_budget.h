// LineBudget: the bytes that all control clients together may hold in request lines
// they have begun and not yet ended.
//
// One line may be up to 16 MiB (line_reader.h), which one signed catalog needs; sixty
// clients each sending an unfinished line of that size must not take the service to a
// gigabyte. Each connection reads its first kUnchargedLineBytes of a line freely (every
// ordinary request fits), and charges what its line holds beyond that to the budget;
// when the budget cannot cover it, that line is refused and its connection closed, and
// every other client goes on.
//
// Thread-safety: every member may be called from any thread.
#pragma once

#include <atomic>
#include <cstddef>

namespace brisdal::ipc {

inline constexpr size_t kUnchargedLineBytes = size_t{64} << 10;
inline constexpr size_t kLineBudgetBytes = size_t{64} << 20;

class LineBudget {
 public:
  explicit LineBudget(size_t limit = kLineBudgetBytes) : limit_(limit) {}

  // Takes n bytes from the budget; false (and nothing taken) when fewer are left.
  bool Take(size_t n);

  // Gives back n bytes taken earlier.
  void Give(size_t n) { used_.fetch_sub(n); }

  size_t Used() const { return used_.load(); }

 private:
  const size_t limit_;
  std::atomic<size_t> used_{0};
};

}  // namespace brisdal::ipc
