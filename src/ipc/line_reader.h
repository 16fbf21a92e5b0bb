// LineReader: the reading side of the control channel's framing. Every message is one
// line ended by a line feed; the line is returned without it.
//
// A line is bounded: once more than the limit (16 MiB by default, far above a signed
// catalog of thousands of nodes) has arrived without a line feed, ReadLine fails with
// kErrLineTooLong and the connection is to be closed, so a client cannot make the
// service allocate without bound. Memory held is at most the limit plus one read.
//
// Errors: kErrEndOfStream at the end of the stream (a last line without a line feed is
// discarded), kErrLineTooLong, or the connection's read error.
//
// Thread-safety: none; one reader per connection. The connection is borrowed.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/error.h"
#include "ipc/control_conn.h"

namespace brisdal::ipc {

inline constexpr size_t kMaxLineBytes = size_t{16} << 20;

// "ipc: end of stream"
extern const Error kErrEndOfStream;
// "ipc: request line longer than 16 MiB"
extern const Error kErrLineTooLong;

class LineReader {
 public:
  explicit LineReader(ControlConn& conn, size_t max_line = kMaxLineBytes)
      : conn_(conn), max_line_(max_line) {}

  Result<std::string> ReadLine();

 private:
  ControlConn& conn_;
  const size_t max_line_;
  std::string pending_;  // bytes after the last returned line
  size_t scanned_ = 0;   // bytes of pending_ known to hold no line feed
  std::array<uint8_t, 4096> chunk_{};
};

}  // namespace brisdal::ipc
