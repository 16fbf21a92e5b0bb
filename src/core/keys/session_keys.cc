/*
 * Derives the two direction keys of an epoch by running HKDF twice over the same input with
 * different labels. DeriveSessionKeys concatenates the input, deriveKey sizes each key buffer, and
 * hkdf lets OpenSSL fill it in place. The concatenated input contains the shared secret, so it is
 * wiped before success or failure is returned.
 */
#include "core/keys/session_keys.h"

#include <openssl/core_names.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include <memory>

#include "base/errorf.h"
#include "core/keys/openssl_error.h"
#include "core/keys/wipe.h"
#include "base/big_endian.h"

namespace brisdal::keys {
namespace {

struct KdfFree {
  void operator()(EVP_KDF* kdf) const { EVP_KDF_free(kdf); }
};
struct KdfCtxFree {
  void operator()(EVP_KDF_CTX* ctx) const { EVP_KDF_CTX_free(ctx); }
};

// The HKDF output is written straight into out, which must be 32 bytes.
Error hkdf(ByteView ikm, std::string_view label, Bytes& out) {
  std::unique_ptr<EVP_KDF, KdfFree> kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr));
  std::unique_ptr<EVP_KDF_CTX, KdfCtxFree> ctx(kdf ? EVP_KDF_CTX_new(kdf.get()) : nullptr);
  // A null ctx stands for a failed fetch as well as a failed context allocation.
  if (!ctx) return OpenSSLError("hkdf");
  // The OSSL_PARAM constructors take non-const pointers, hence this writable array and the casts
  // below; the KDF only reads these inputs. A length of 0 makes OpenSSL measure the string itself.
  char digest[] = "SHA256";
  const OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<uint8_t*>(ikm.data()),
                                        ikm.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<char*>(label.data()),
                                        label.size()),
      OSSL_PARAM_construct_end(),
  };
  if (EVP_KDF_derive(ctx.get(), out.data(), out.size(), params) != 1) return OpenSSLError("hkdf");
  return Error();
}

// Derives one direction's key into key; on failure the partial output stays in key for
// its owner to wipe.
Error deriveKey(ByteView ikm, std::string_view label, Bytes& key) {
  // Must come before hkdf, which takes the number of bytes to derive from the buffer's size.
  key.resize(kKeySize);
  if (Error err = hkdf(ikm, label, key)) return Errorf("hkdf derive %s: %w", label, err);
  return Error();
}

}  // namespace

SessionKeys& SessionKeys::operator=(SessionKeys&& other) noexcept {
  if (this != &other) {
    // The old keys are wiped first, since the moves below would let go of their buffers with the
    // key bytes still inside.
    Zero();
    Epoch = other.Epoch;
    ClientToServer = std::move(other.ClientToServer);
    ServerToClient = std::move(other.ServerToClient);
  }
  return *this;
}

SessionKeys::~SessionKeys() { Zero(); }

void SessionKeys::Zero() {
  // Wiping precedes clear: once cleared, the buffers would give Wipe an empty span and the old
  // bytes would remain in memory.
  Wipe(ClientToServer);
  Wipe(ServerToClient);
  ClientToServer.clear();
  ServerToClient.clear();
}

Result<SessionKeys> DeriveSessionKeys(ByteView context, uint32_t epoch,
                                      const KeyBytes& shared_secret) {
  Bytes ikm;
  // Reserving the full size keeps the appends from reallocating, which would leave an unwiped copy
  // of the secret in freed memory. A 100-byte context gives 32 + 100 + 4 = 136 bytes, with the
  // epoch in bytes 132-135.
  ikm.reserve(shared_secret.size() + context.size() + 4);
  ikm.insert(ikm.end(), shared_secret.begin(), shared_secret.end());
  ikm.insert(ikm.end(), context.begin(), context.end());
  ikm.resize(ikm.size() + 4);
  PutBigEndian(&ikm[ikm.size() - 4], epoch);

  // Built in place: on any way out the keys are wiped by their destructor.
  Result<SessionKeys> keys;
  keys->Epoch = epoch;
  Error err = deriveKey(ikm, kClientToServerLabel, keys->ClientToServer);
  // Skipped if the first derivation failed; either way control reaches the wipe of ikm before the
  // error is examined.
  if (!err) err = deriveKey(ikm, kServerToClientLabel, keys->ServerToClient);
  Wipe(ikm);
  if (err) return Fail(err);
  return keys;
}

}  // namespace brisdal::keys
