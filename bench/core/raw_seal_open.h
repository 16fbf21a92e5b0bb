// The least work a DATA record can cost: raw ChaCha20-Poly1305 sealing and opening of
// one payload with the record nonce layout, one context per direction keyed once. The
// reference the session and engine suites measure their records against.
#pragma once

#include <openssl/evp.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace brisdal::bench {

template <size_t kPayloadSize>
class RawSealOpen {
 public:
  RawSealOpen() : seal_(EVP_CIPHER_CTX_new()), open_(EVP_CIPHER_CTX_new()) {
    const std::array<uint8_t, 32> key{};
    EVP_CipherInit_ex(seal_, EVP_chacha20_poly1305(), nullptr, key.data(), nullptr, 1);
    EVP_CipherInit_ex(open_, EVP_chacha20_poly1305(), nullptr, key.data(), nullptr, 0);
  }
  ~RawSealOpen() {
    EVP_CIPHER_CTX_free(seal_);
    EVP_CIPHER_CTX_free(open_);
  }

  void Record() {
    std::array<uint8_t, 12> nonce{};
    for (int i = 0; i < 8; i++) nonce[4 + i] = static_cast<uint8_t>(sequence_ >> (56 - 8 * i));
    ++sequence_;
    int n = 0;
    EVP_CipherInit_ex(seal_, nullptr, nullptr, nullptr, nonce.data(), 1);
    EVP_CipherUpdate(seal_, nullptr, &n, nonce.data(), nonce.size());
    EVP_CipherUpdate(seal_, sealed_.data(), &n, plain_.data(), kPayloadSize);
    EVP_CipherFinal_ex(seal_, sealed_.data() + n, &n);
    EVP_CIPHER_CTX_ctrl(seal_, EVP_CTRL_AEAD_GET_TAG, 16, sealed_.data() + kPayloadSize);
    EVP_CipherInit_ex(open_, nullptr, nullptr, nullptr, nonce.data(), 0);
    EVP_CIPHER_CTX_ctrl(open_, EVP_CTRL_AEAD_SET_TAG, 16, sealed_.data() + kPayloadSize);
    EVP_CipherUpdate(open_, nullptr, &n, nonce.data(), nonce.size());
    EVP_CipherUpdate(open_, opened_.data(), &n, sealed_.data(), kPayloadSize);
    if (EVP_CipherFinal_ex(open_, opened_.data() + n, &n) != 1) std::abort();
  }

 private:
  EVP_CIPHER_CTX* seal_;
  EVP_CIPHER_CTX* open_;
  uint64_t sequence_ = 0;
  std::array<uint8_t, kPayloadSize> plain_{};
  std::array<uint8_t, kPayloadSize + 16> sealed_{};
  std::array<uint8_t, kPayloadSize> opened_{};
};

}  // namespace brisdal::bench
