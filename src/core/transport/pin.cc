/*
 * Accepts a peer's certificate chain when the public-key hash of one of its certificates equals
 * the pin. VerifySPKIPin has SPKIDigest hash each certificate in turn and stops at the first
 * match. An empty digest stands for a certificate that could not be parsed or hashed, and is
 * skipped.
 */
#include "core/transport/pin.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>

namespace brisdal::transport {
namespace {

constexpr size_t kPinSize = 32;

struct X509Free {
  void operator()(X509* cert) const { X509_free(cert); }
};

}  // namespace

const Error kSPKIPinMismatch = Error::New("certificate SPKI pin mismatch");

Bytes SPKIDigest(ByteView certificate) {
  const unsigned char* p = certificate.data();
  std::unique_ptr<X509, X509Free> cert(
      d2i_X509(nullptr, &p, static_cast<long>(certificate.size())));
  unsigned char* spki = nullptr;
  const int spki_size = cert ? i2d_X509_PUBKEY(X509_get_X509_PUBKEY(cert.get()), &spki) : -1;
  Bytes digest(kPinSize);
  unsigned int digest_size = 0;
  const bool ok = spki_size > 0 &&
                  EVP_Digest(spki, static_cast<size_t>(spki_size), digest.data(), &digest_size,
                             EVP_sha256(), nullptr) == 1 &&
                  digest_size == kPinSize;
  // i2d_X509_PUBKEY allocated this buffer, so it is freed ahead of both returns; it is still null
  // when parsing failed.
  OPENSSL_free(spki);
  // A certificate that does not parse is no error here: it cannot match.
  if (!ok) {
    ERR_clear_error();
    return Bytes();
  }
  return digest;
}

Error VerifySPKIPin(ByteView pin, std::span<const Bytes> certificates) {
  if (pin.empty()) return Error();
  // Checked first because the comparison below reads kPinSize bytes of the pin.
  if (pin.size() != kPinSize) return kSPKIPinMismatch;
  for (const Bytes& certificate : certificates) {
    const Bytes digest = SPKIDigest(certificate);
    if (!digest.empty() && CRYPTO_memcmp(digest.data(), pin.data(), kPinSize) == 0) return Error();
  }
  return kSPKIPinMismatch;
}

}  // namespace brisdal::transport
