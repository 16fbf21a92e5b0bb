/*
 * Fills buffers through OpenSSL's RAND_bytes, which takes its length as an int, so a larger span
 * is filled in chunks of at most INT_MAX bytes.
 */
#include "base/random.h"

#include <openssl/err.h>
#include <openssl/rand.h>

#include <climits>

#include "base/errorf.h"

namespace brisdal {

Error RandomFill(std::span<uint8_t> out) {
  while (!out.empty()) {
    const size_t n = std::min<size_t>(out.size(), INT_MAX);
    if (RAND_bytes(out.data(), static_cast<int>(n)) != 1) {
      return Errorf("crypto/rand: %v", ERR_reason_error_string(ERR_get_error()) ?: "generator failed");
    }
    out = out.subspan(n);
  }
  return Error();
}

// On failure the buffer is dropped and only the error returned.
Result<Bytes> RandomBytes(size_t n) {
  Bytes out(n);
  if (Error err = RandomFill(out)) return Fail(err);
  return out;
}

}  // namespace brisdal
