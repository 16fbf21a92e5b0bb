// Ed25519 key files as the node's tooling writes and reads them: the standard Base64 of
// the key on one line, the private key in its 64-byte form (seed, then public key) in
// "<prefix>.key", the 32-byte public key in "<prefix>.pub", both mode 0600.
//
// Errors: "%s already exists" (a key pair is never overwritten), the file system's
// errors, "%s: %w" with the Base64 decoder's error, "%s: want %d bytes, got %d".
// Thread-safety: pure functions over files; the caller wipes the private keys it reads.
#pragma once

#include <string>

#include "base/bytes.h"
#include "base/error.h"
#include "core/keys/ed25519.h"

namespace brisdal::node {

struct KeyPairPaths {
  std::string PrivateKey;  // <prefix>.key
  std::string PublicKey;   // <prefix>.pub
};

KeyPairPaths KeyPairPathsFor(const std::string& prefix);

// Writes a new pair; refuses when either file exists.
Error WriteKeyPair(const KeyPairPaths& paths, ByteView private_key);

Result<Bytes> ReadPrivateKey(const std::string& path);
Result<keys::Ed25519PublicKey> ReadPublicKey(const std::string& path);

}  // namespace brisdal::node
