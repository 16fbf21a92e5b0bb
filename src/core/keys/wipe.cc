/*
 * Zeroes a byte span with OPENSSL_cleanse; an empty span is left alone.
 */
#include "core/keys/wipe.h"

#include <openssl/crypto.h>

namespace brisdal::keys {

void Wipe(std::span<uint8_t> secret) {
  if (!secret.empty()) OPENSSL_cleanse(secret.data(), secret.size());
}

}  // namespace brisdal::keys
