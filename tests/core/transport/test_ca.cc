#include "core/transport/test_ca.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <stdexcept>

namespace brisdal::transport::testing {
namespace {

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test CA: ") + what);
}

std::string toPEM(int (*write)(BIO*, void*), void* object) {
  BIO* bio = BIO_new(BIO_s_mem());
  check(write(bio, object) == 1, "PEM");
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  std::string out(data, static_cast<size_t>(size));
  BIO_free(bio);
  return out;
}

int writeCert(BIO* bio, void* cert) { return PEM_write_bio_X509(bio, static_cast<X509*>(cert)); }
int writeKey(BIO* bio, void* key) {
  return PEM_write_bio_PrivateKey(bio, static_cast<EVP_PKEY*>(key), nullptr, nullptr, 0, nullptr,
                                  nullptr);
}

Bytes toDER(X509* cert) {
  unsigned char* der = nullptr;
  const int size = i2d_X509(cert, &der);
  check(size > 0, "DER");
  Bytes out(der, der + size);
  OPENSSL_free(der);
  return out;
}

void addExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  check(ext != nullptr, "extension");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

X509* newCert(EVP_PKEY* key, const std::string& cn, long serial) {
  X509* cert = X509_new();
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
  return cert;
}

TestCert finish(X509* cert, EVP_PKEY* key) {
  TestCert out{toPEM(writeCert, cert), toPEM(writeKey, key), toDER(cert)};
  return out;
}

}  // namespace

struct TestCA::Key {
  EVP_PKEY* pkey = nullptr;
  X509* cert = nullptr;
  ~Key() {
    X509_free(cert);
    EVP_PKEY_free(pkey);
  }
};

TestCA::TestCA() : key_(std::make_unique<Key>()) {
  key_->pkey = EVP_EC_gen("P-256");
  check(key_->pkey != nullptr, "key");
  key_->cert = newCert(key_->pkey, "Test Root", 1);
  X509_set_issuer_name(key_->cert, X509_get_subject_name(key_->cert));
  addExtension(key_->cert, key_->cert, NID_basic_constraints, "critical,CA:TRUE");
  addExtension(key_->cert, key_->cert, NID_key_usage, "critical,keyCertSign,cRLSign");
  addExtension(key_->cert, key_->cert, NID_subject_key_identifier, "hash");
  check(X509_sign(key_->cert, key_->pkey, EVP_sha256()) > 0, "sign root");
  root_ = finish(key_->cert, key_->pkey);
}

TestCA::~TestCA() = default;

TestCert TestCA::Issue(const std::vector<std::string>& dns_names,
                       const std::vector<std::string>& ips) const {
  static long serial = 100;
  EVP_PKEY* key = EVP_EC_gen("P-256");
  check(key != nullptr, "leaf key");
  X509* cert = newCert(key, dns_names.empty() ? "leaf" : dns_names[0], ++serial);
  X509_set_issuer_name(cert, X509_get_subject_name(key_->cert));
  std::string san;
  for (const auto& n : dns_names) san += (san.empty() ? "" : ",") + ("DNS:" + n);
  for (const auto& ip : ips) san += (san.empty() ? "" : ",") + ("IP:" + ip);
  if (!san.empty()) addExtension(cert, key_->cert, NID_subject_alt_name, san);
  addExtension(cert, key_->cert, NID_basic_constraints, "critical,CA:FALSE");
  addExtension(cert, key_->cert, NID_key_usage, "critical,digitalSignature");
  addExtension(cert, key_->cert, NID_ext_key_usage, "serverAuth");
  addExtension(cert, key_->cert, NID_authority_key_identifier, "keyid");
  check(X509_sign(cert, key_->pkey, EVP_sha256()) > 0, "sign leaf");
  TestCert out = finish(cert, key);
  X509_free(cert);
  EVP_PKEY_free(key);
  return out;
}

std::shared_ptr<const CertPool> TestCA::Pool() const {
  auto pool = std::make_shared<CertPool>();
  pool->Certificates.push_back(root_.DER);
  return pool;
}

tlsstream::ServerConfig TestCA::ServerConfigFor(const TestCert& leaf) const {
  return {leaf.CertPEM + root_.CertPEM, leaf.KeyPEM};
}

}  // namespace brisdal::transport::testing
