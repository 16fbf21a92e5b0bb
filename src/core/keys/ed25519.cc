/*
 * Generates Ed25519 keys, signs and verifies through OpenSSL's EVP interface. Generation and
 * signing both rebuild an EVP_PKEY from the 32-byte seed with keyFromSeed, while verification
 * starts from the raw public key alone. OpenSSL handles sit in unique_ptr wrappers, so early
 * returns free them.
 */
#include "core/keys/ed25519.h"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <algorithm>
#include <memory>

#include "base/errorf.h"
#include "base/random.h"
#include "core/keys/openssl_error.h"
#include "core/keys/wipe.h"

namespace brisdal::keys {
namespace {

constexpr size_t kSeedSize = 32;

struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

Result<PkeyPtr> keyFromSeed(ByteView seed) {
  PkeyPtr key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()));
  if (!key) return Fail(OpenSSLError("ed25519: private key"));
  return key;
}

}  // namespace

// Fills bytes 0-31 with a random seed, lets OpenSSL compute the public key from it and writes that
// to bytes 32-63. Each failure path wipes the buffer, which may already hold the seed.
Result<Bytes> GenerateEd25519Key() {
  Bytes key(kEd25519PrivateKeySize);
  if (Error err = RandomFill(std::span<uint8_t>(key.data(), kSeedSize))) {
    Wipe(key);
    return Fail(err);
  }
  auto pkey = keyFromSeed(ByteView(key).first(kSeedSize));
  size_t size = kEd25519PublicKeySize;
  if (!pkey || EVP_PKEY_get_raw_public_key(pkey->get(), key.data() + kSeedSize, &size) != 1) {
    Wipe(key);
    // When pkey failed, keyFromSeed has already drained the error queue, so its stored error is
    // passed on; asking OpenSSLError again would only give "failed".
    return Fail(pkey ? OpenSSLError("ed25519: public key") : pkey.error());
  }
  return key;
}

Ed25519PublicKey Ed25519PublicKeyOf(ByteView private_key) {
  Ed25519PublicKey pub{};
  // Reads bytes 32-63 with no bounds check, which is why the size must be checked beforehand.
  std::copy_n(private_key.begin() + kSeedSize, pub.size(), pub.begin());
  return pub;
}

Result<Bytes> Ed25519Sign(ByteView private_key, ByteView message) {
  // Must precede first(kSeedSize), which requires at least 32 bytes.
  if (private_key.size() != kEd25519PrivateKeySize) {
    return Fail(Errorf("ed25519: private key must be %d bytes, got %d", kEd25519PrivateKeySize,
                       private_key.size()));
  }
  auto key = keyFromSeed(private_key.first(kSeedSize));
  if (!key) return Fail(key.error());
  MdCtxPtr ctx(EVP_MD_CTX_new());
  Bytes signature(kEd25519SignatureSize);
  // Passed in as the buffer's capacity and set by OpenSSL to the length written, which must still
  // be 64.
  size_t size = signature.size();
  // Ed25519 hashes internally: no digest is named, and the message goes in one call.
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key->get()) != 1 ||
      EVP_DigestSign(ctx.get(), signature.data(), &size, message.data(), message.size()) != 1 ||
      size != signature.size()) {
    return Fail(OpenSSLError("ed25519: sign"));
  }
  return signature;
}

bool Ed25519Verify(const Ed25519PublicKey& public_key, ByteView message, ByteView signature) {
  if (signature.size() != kEd25519SignatureSize) return false;
  PkeyPtr key(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, public_key.data(), public_key.size()));
  MdCtxPtr ctx(EVP_MD_CTX_new());
  // The chain stops at the first failure, so a null key or context is never used. EVP_DigestVerify
  // can return a negative value for errors other than a mismatch, hence the comparison with 1
  // instead of a test for nonzero.
  const bool ok = key && ctx &&
                  EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
                  EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(),
                                   message.size()) == 1;
  // A failed verification leaves an entry on the thread's error queue; it is no error here.
  if (!ok) ERR_clear_error();
  return ok;
}

}  // namespace brisdal::keys
