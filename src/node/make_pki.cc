/*
 * Creates a small PKI for a node: a new certificate authority, one server certificate issued by
 * it, and the files that hold them. MakePKI checks the options and prefixes errors; make does the
 * work and returns a report with the paths and the pin. Each run makes a new root, and the
 * authority's own key is not among the files written.
 */
#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>

#include "base/encoding.h"
#include "base/errno_text.h"
#include "base/errorf.h"
#include "core/transport/pin.h"
#include "core/transport/tls/certificate_authority.h"
#include "node/tools.h"
#include "recoverylog/durable_file.h"

namespace brisdal::node {
namespace {

constexpr mode_t kPublicMode = 0644;
constexpr mode_t kKeyMode = 0600;

Result<std::string> make(const MakePKIOptions& options) {
  // An existing directory is accepted. Only the last component is created, so its parent must
  // already exist.
  if (::mkdir(options.OutDir.c_str(), 0755) != 0 && errno != EEXIST) {
    return Fail(Errorf("mkdir %s: %s", options.OutDir, ErrnoText(errno)));
  }
  // The root and the node certificate get the same validity; 30 days make 720 hours.
  const std::chrono::hours validity(24 * options.Days);
  auto ca = transport::tlsstream::CertificateAuthority::New("Brisdal node CA", validity);
  if (!ca) return Fail(ca.error());
  auto leaf = (*ca)->Issue(options.Names, options.IPs, validity);
  if (!leaf) return Fail(leaf.error());
  const std::string ca_path = options.OutDir + "/ca.pem";
  const std::string chain_path = options.OutDir + "/node-chain.pem";
  const std::string key_path = options.OutDir + "/node.key";
  const auto server = (*ca)->ServerConfigFor(*leaf);
  // The tuples hold pointers, so the key's text is not copied into the list. The files are written
  // in this order and the first failure ends the loop, leaving those already written in place.
  for (const auto& [path, data, mode] :
       {std::tuple{&ca_path, &(*ca)->Root().CertPEM, kPublicMode},
        std::tuple{&chain_path, &server.CertificatePEM, kPublicMode},
        std::tuple{&key_path, &server.KeyPEM, kKeyMode}}) {
    if (Error err = recoverylog::ReplaceFile(*path, *data, mode)) return Fail(err);
  }
  // The pin is computed from the node's certificate, not the root's, so it changes with each run
  // that issues a new key.
  return Sprintf(
      "root certificate (trust it on clients): %s\n"
      "node certificate chain: %s\n"
      "node private key: %s\n"
      "spki_pin: %s\n",
      ca_path, chain_path, key_path, Base64Encode(transport::SPKIDigest(leaf->DER)));
}

}  // namespace

Result<std::string> MakePKI(const MakePKIOptions& options) {
  // One name or one IP is enough; the certificate needs something to be issued for.
  if (options.OutDir.empty() || (options.Names.empty() && options.IPs.empty())) {
    return Fail(Error::New("make-pki: --out-dir and at least one --name or --ip are required"));
  }
  if (options.Days < 1) return Fail(Error::New("make-pki: --days must be at least 1"));
  auto report = make(options);
  if (!report) return Fail(Errorf("make-pki: %w", report.error()));
  return report;
}

}  // namespace brisdal::node
