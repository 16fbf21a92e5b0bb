/*
 * Tests pinning a peer by the SHA-256 of its public key, using certificates made on the spot with
 * OpenSSL. makeCert returns a certificate together with the pin computed straight from the key, so
 * SPKIDigest and VerifySPKIPin, which start from the certificate, are checked against a separate
 * calculation. The cases then cover where in the chain the match may be and which near misses must
 * fail.
 */
#include "core/transport/pin.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <vector>

namespace brisdal::transport {
namespace {

// A self-signed certificate (DER) and the SHA-256 of its key's SubjectPublicKeyInfo,
// computed from the key rather than from the certificate.
struct TestCert {
  Bytes der;
  Bytes pin;
};

Bytes sha256(const unsigned char* data, size_t size) {
  Bytes digest(32);
  unsigned int digest_size = 0;
  EXPECT_EQ(EVP_Digest(data, size, digest.data(), &digest_size, EVP_sha256(), nullptr), 1);
  return digest;
}

// Builds a P-256 certificate valid for one hour from now. Each call generates a new key, so two
// certificates never share a pin in practice, whatever their names.
TestCert makeCert(const char* common_name) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"), EVP_PKEY_free);
  std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), X509_free);
  // X.509 counts versions from zero, so 2 means version 3.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600);
  X509_set_pubkey(cert.get(), key.get());
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
  // Issuer and subject are the same name and the key signs its own certificate, which makes it
  // self-signed.
  X509_set_issuer_name(cert.get(), name);
  EXPECT_GT(X509_sign(cert.get(), key.get(), EVP_sha256()), 0);

  TestCert out;
  // Must be null: i2d_X509 then allocates the buffer itself, and the caller releases it with
  // OPENSSL_free. Given a buffer, it would write there and advance the pointer.
  unsigned char* der = nullptr;
  const int der_size = i2d_X509(cert.get(), &der);
  if (der_size <= 0) {
    // A fatal FAIL cannot be used in a function that returns a value, so the failure is recorded
    // and an empty result returned.
    ADD_FAILURE() << "i2d_X509 failed";
    return out;
  }
  out.der.assign(der, der + der_size);
  OPENSSL_free(der);
  unsigned char* spki = nullptr;
  const int spki_size = i2d_PUBKEY(key.get(), &spki);
  out.pin = sha256(spki, static_cast<size_t>(spki_size));
  OPENSSL_free(spki);
  return out;
}

TEST(VerifySPKIPin, MatchesAnyPresentedCertificate) {
  const TestCert leaf = makeCert("leaf");
  const TestCert intermediate = makeCert("intermediate");
  const TestCert stranger = makeCert("stranger");
  const std::vector<Bytes> chain = {leaf.der, intermediate.der};
  // The first 31 bytes of the right pin, and below the right pin with one byte more: a comparison
  // over only the common length would accept both.
  const Bytes truncated(leaf.pin.begin(), leaf.pin.begin() + 31);
  Bytes extended = leaf.pin;
  extended.push_back(0);

  struct Case {
    const char* name;
    Bytes pin;
    std::vector<Bytes> chain;
    bool ok;
  };
  // An empty pin turns the check off, so it passes even without certificates, while a set pin
  // fails on an empty chain. An entry that cannot be parsed is passed over, and the one after it
  // can still match.
  const Case cases[] = {
      {"empty pin", {}, {}, true},
      {"leaf", leaf.pin, chain, true},
      {"intermediate", intermediate.pin, chain, true},
      {"after an unparsable certificate",
       intermediate.pin,
       {Bytes{0x30, 0x03, 1, 2, 3}, intermediate.der},
       true},
      {"other key", stranger.pin, chain, false},
      {"31 bytes", truncated, chain, false},
      {"33 bytes", extended, chain, false},
      {"no certificates", leaf.pin, {}, false},
      {"pin of the whole certificate", sha256(leaf.der.data(), leaf.der.size()), chain, false},
  };
  for (const Case& c : cases) {
    const Error err = VerifySPKIPin(c.pin, c.chain);
    if (c.ok) {
      EXPECT_FALSE(err) << c.name << ": " << err.Text();
    } else {
      EXPECT_EQ(err, kSPKIPinMismatch) << c.name;
      EXPECT_EQ(err.Text(), "certificate SPKI pin mismatch");
    }
  }
}

TEST(SPKIDigest, IsEmptyForWhatIsNoCertificate) {
  EXPECT_TRUE(SPKIDigest(Bytes{}).empty());
  EXPECT_TRUE(SPKIDigest(Bytes{0x30, 0x82, 0xff}).empty());
  // Guards against a digest that is simply empty for everything.
  const TestCert cert = makeCert("x");
  EXPECT_EQ(SPKIDigest(cert.der), cert.pin);
}

}  // namespace
}  // namespace brisdal::transport
