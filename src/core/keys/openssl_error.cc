/*
 * Turns the calling thread's latest queued OpenSSL failure into an Error and empties the queue.
 */
#include "core/keys/openssl_error.h"

#include <openssl/err.h>

#include "base/errorf.h"

namespace brisdal::keys {

Error OpenSSLError(std::string_view what) {
  const unsigned long code = ERR_peek_last_error();
  // OpenSSL gives null for a code it has no text for, which also ends up as "failed".
  const char* reason = code != 0 ? ERR_reason_error_string(code) : nullptr;
  ERR_clear_error();
  return Errorf("%s: %s", what, reason != nullptr ? reason : "failed");
}

}  // namespace brisdal::keys
