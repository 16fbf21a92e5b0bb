/*
 * Cuts a connection's byte stream into lines, serving what is already buffered before it reads
 * more, so requests that arrive together come out one per call.
 */
#include "ipc/line_reader.h"

#include <algorithm>

namespace brisdal::ipc {

const Error kErrEndOfStream = Error::New("ipc: end of stream");
const Error kErrLineTooLong = Error::New("ipc: request line longer than 16 MiB");

Result<std::string> LineReader::ReadLine() {
  for (;;) {
    const size_t lf = pending_.find('\n', scanned_);
    if (lf != std::string::npos) {
      if (lf > max_line_) return Fail(kErrLineTooLong);
      std::string line = pending_.substr(0, lf);
      pending_.erase(0, lf + 1);
      scanned_ = 0;
      return line;
    }
    // Bytes already searched are skipped next time, so a long line arriving in small pieces costs
    // one scan.
    scanned_ = pending_.size();
    if (pending_.size() > max_line_) return Fail(kErrLineTooLong);
    // Never read further than one byte past the limit: that is enough to know.
    const size_t room = std::min(chunk_.size(), max_line_ + 1 - pending_.size());
    Result<size_t> n = conn_.Read(std::span(chunk_.data(), room));
    if (!n) return Fail(n.error());
    // room is at least 1 after the check above, so 0 bytes read means the stream ended.
    if (*n == 0) return Fail(kErrEndOfStream);
    pending_.append(reinterpret_cast<const char*>(chunk_.data()), *n);
  }
}

}  // namespace brisdal::ipc
