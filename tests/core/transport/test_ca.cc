/*
 * Creates the test root and its leaves through CertificateAuthority, turning a failed result into
 * an exception so that callers get plain values and need no error checks.
 */
#include "core/transport/test_ca.h"

#include <stdexcept>

namespace brisdal::transport::testing {
namespace {

constexpr std::chrono::hours kValidity{24};

template <class T>
T must(Result<T> result) {
  if (!result) throw std::runtime_error("test CA: " + result.error().Text());
  return std::move(*result);
}

}  // namespace

TestCA::TestCA() : ca_(must(tlsstream::CertificateAuthority::New("Test Root", kValidity))) {}

TestCert TestCA::Issue(const std::vector<std::string>& dns_names,
                       const std::vector<std::string>& ips) const {
  return must(ca_->Issue(dns_names, ips, kValidity));
}

}  // namespace brisdal::transport::testing
