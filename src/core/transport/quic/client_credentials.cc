/*
 * Keeps the credentials built for the last root pool and rebuilds them when the roots differ; a
 * failed build leaves the kept set in place.
 */
#include "core/transport/quic/client_credentials.h"

namespace brisdal::transport::quic {

Result<tlsstream::Credentials> ClientCredentialsCache::Get(const CertPool* roots) {
  if (roots == nullptr) return tlsstream::ClientCredentials(nullptr);
  std::lock_guard<std::mutex> lock(mu_);
  if (creds_ && roots_ == roots->Certificates) return creds_;
  auto creds = tlsstream::ClientCredentials(roots);
  if (!creds) return creds;
  roots_ = roots->Certificates;
  creds_ = *creds;
  return creds;
}

}  // namespace brisdal::transport::quic
