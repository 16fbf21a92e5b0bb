// The public-key pin check both transports run after their TLS handshake, in addition
// to the normal chain and name verification.
//
// A pin is the SHA-256 of a certificate's DER-encoded SubjectPublicKeyInfo. It passes
// when it equals the digest of any certificate the peer presented, leaf or
// intermediate (compared in constant time); an empty pin passes without a look; a pin
// that is not 32 bytes long never matches. Certificates that do not parse are skipped.
//
// Errors: kSPKIPinMismatch. Thread-safety: a pure function.
#pragma once

#include <span>

#include "base/bytes.h"
#include "base/error.h"

namespace brisdal::transport {

extern const Error kSPKIPinMismatch;  // "certificate SPKI pin mismatch"

// certificates: the peer's chain as presented (leaf first), each DER-encoded.
Error VerifySPKIPin(ByteView pin, std::span<const Bytes> certificates);

// SHA-256 of the DER SubjectPublicKeyInfo of a DER certificate; empty when it does not
// parse. What a node's pin is made from.
Bytes SPKIDigest(ByteView certificate);

}  // namespace brisdal::transport
