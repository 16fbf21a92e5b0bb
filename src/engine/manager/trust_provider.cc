#include "engine/manager/trust_provider.h"

#include <cerrno>
#include <fstream>
#include <sstream>

#include "base/errno_text.h"
#include "base/errorf.h"
#include "core/transport/tls/root_certs.h"

namespace brisdal::engine {
namespace {

Result<std::string> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Fail(Errorf("open %s: %s", path, ErrnoText(errno)));
  std::stringstream text;
  text << in.rdbuf();
  if (in.bad()) return Fail(Errorf("read %s: %s", path, ErrnoText(errno)));
  return text.str();
}

}  // namespace

TrustProvider::TrustProvider(std::shared_ptr<const transport::CertPool> pool)
    : root_cas_(std::move(pool)) {}

std::shared_ptr<const transport::CertPool> TrustProvider::RootCAs() const {
  if (root_cas_) return root_cas_;
  std::call_once(system_loaded_, [this] {
    auto roots = transport::tlsstream::SystemRootCertificates();
    if (roots && !roots->empty()) {
      system_roots_ = std::make_shared<const transport::CertPool>(
          transport::CertPool{.Certificates = std::move(*roots)});
    }
  });
  return system_roots_;
}

Result<std::shared_ptr<TrustProvider>> NewTrustWithCAFile(const std::string& path) {
  auto pem = readFile(path);
  if (!pem) return Fail(Errorf("engine: read CA file: %w", pem.error()));
  auto certs = transport::tlsstream::ParsePEMCertificates(*pem);
  if (!certs || certs->empty()) return Fail(Errorf("engine: no PEM certificates in %s", path));
  return std::make_shared<TrustProvider>(std::make_shared<const transport::CertPool>(
      transport::CertPool{.Certificates = std::move(*certs)}));
}

}  // namespace brisdal::engine
