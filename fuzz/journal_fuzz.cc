// The recovery journal as read back at start-up, from a file that may be torn, stale or
// planted: every input ends in a journal or an error, and a journal read once is
// written and read back the same way.
#include <string>

#include "base/json.h"
#include "check.h"
#include "recoverylog/journal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using brisdal::recoverylog::Journal;
  const std::string text(reinterpret_cast<const char*>(data), size);
  brisdal::Result<Journal> journal = brisdal::json::Decode<Journal>(text);
  if (!journal) return 0;
  brisdal::Result<std::string> written = brisdal::json::EncodeIndent(*journal);
  FUZZ_CHECK(written.has_value());
  brisdal::Result<Journal> again = brisdal::json::Decode<Journal>(*written);
  FUZZ_CHECK(again.has_value());
  brisdal::Result<std::string> rewritten = brisdal::json::EncodeIndent(*again);
  FUZZ_CHECK(rewritten.has_value() && *rewritten == *written);
  return 0;
}
