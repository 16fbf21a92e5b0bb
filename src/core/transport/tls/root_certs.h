// Root certificates as DER lists (the form of a CertPool), read from the operating
// system's trust store or from PEM text, so that a caller can read them once and hand
// the same pool to every dial.
//
// Errors: "system trust: %w" and "parse certificate: %w" with GnuTLS's text; PEM text
// holding no certificate gives an empty list, not an error.
// Thread-safety: pure functions.
#pragma once

#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/error.h"

namespace brisdal::transport::tlsstream {

// Every certificate of the system trust store, DER.
Result<std::vector<Bytes>> SystemRootCertificates();

// Every "CERTIFICATE" block of pem, DER, in file order. A block that does not parse
// fails the whole text.
Result<std::vector<Bytes>> ParsePEMCertificates(std::string_view pem);

}  // namespace brisdal::transport::tlsstream
