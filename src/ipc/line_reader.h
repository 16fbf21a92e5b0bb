// LineReader: the reading side of the control channel's framing. Every message is one
// line ended by a line feed; the line is returned without it.
//
// A line is bounded: once more than the limit (16 MiB by default, far above a signed
// catalog of thousands of nodes) has arrived without a line feed, ReadLine fails with
// kErrLineTooLong and the connection is to be closed, so a client cannot make the
// service allocate without bound. Memory held is at most the limit plus one read.
//
// With a LineBudget shared by all connections, what a line holds beyond
// kUnchargedLineBytes is charged to it, from the first byte of the line until the next
// ReadLine (the caller is still handling the line until then): a line the budget cannot
// cover fails with kErrLineBudget, and the connection is to be closed.
//
// Errors: kErrEndOfStream at the end of the stream (a last line without a line feed is
// discarded), kErrLineTooLong, kErrLineBudget, or the connection's read error.
//
// Thread-safety: none; one reader per connection. The connection and the budget are
// borrowed; what is charged to the budget is given back by the destructor at the latest.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/error.h"
#include "ipc/control_conn.h"
#include "ipc/line_budget.h"

namespace brisdal::ipc {

inline constexpr size_t kMaxLineBytes = size_t{16} << 20;

// "ipc: end of stream"
extern const Error kErrEndOfStream;
// "ipc: request line longer than 16 MiB"
extern const Error kErrLineTooLong;
// "ipc: unfinished request lines of all clients over their budget"
extern const Error kErrLineBudget;

class LineReader {
 public:
  explicit LineReader(ControlConn& conn, size_t max_line = kMaxLineBytes, LineBudget* budget = nullptr)
      : conn_(conn), max_line_(max_line), budget_(budget) {}
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;
  ~LineReader() { recharge(0); }

  Result<std::string> ReadLine();

 private:
  std::string takeLine(size_t lf);
  bool reserve(size_t bytes);
  bool recharge(size_t capacity);

  ControlConn& conn_;
  const size_t max_line_;
  LineBudget* const budget_;  // null: nothing charged
  std::string pending_;       // bytes after the last returned line
  size_t scanned_ = 0;        // bytes of pending_ known to hold no line feed
  size_t charged_ = 0;        // taken from budget_ for pending_ or the last returned line
  std::array<uint8_t, 4096> chunk_{};
};

}  // namespace brisdal::ipc
