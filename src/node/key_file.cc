/*
 * Reads and writes Ed25519 keys as Base64 text files. Both readers go through readKey, which
 * checks the decoded length, and WriteKeyPair derives the public file from the private key.
 * Buffers that held key text are wiped before errors are handled, so a failure does not skip the
 * wipe.
 */
#include "node/key_file.h"

#include <sys/stat.h>

#include <algorithm>

#include "base/encoding.h"
#include "base/errorf.h"
#include "base/strings.h"
#include "core/keys/wipe.h"
#include "recoverylog/durable_file.h"

namespace brisdal::node {
namespace {

constexpr mode_t kKeyFileMode = 0600;

// lstat does not follow links, so a symbolic link whose target is gone still counts as existing.
bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

Result<Bytes> readKey(const std::string& path, size_t size) {
  auto text = recoverylog::ReadWholeFile(path);
  if (!text) return Fail(text.error());
  // Trimming removes the newline that WriteKeyPair puts after the Base64 text.
  auto key = Base64Decode(TrimSpace(*text));
  keys::Wipe({reinterpret_cast<uint8_t*>(text->data()), text->size()});
  if (!key) return Fail(Errorf("%s: %w", path, key.error()));
  // The length tells the two kinds apart: a public key file given as the private key fails with
  // "want 64 bytes, got 32".
  if (key->size() != size) {
    keys::Wipe(*key);
    return Fail(Errorf("%s: want %d bytes, got %d", path, size, key->size()));
  }
  return key;
}

}  // namespace

KeyPairPaths KeyPairPathsFor(const std::string& prefix) {
  return {prefix + ".key", prefix + ".pub"};
}

Error WriteKeyPair(const KeyPairPaths& paths, ByteView private_key) {
  // Both paths are checked before either is written, so a leftover public key file stops the call
  // before a new private key reaches the disk.
  for (const auto* path : {&paths.PrivateKey, &paths.PublicKey}) {
    if (exists(*path)) return Errorf("%s already exists", *path);
  }
  std::string private_text = Base64Encode(private_key) + "\n";
  Error err = recoverylog::ReplaceFile(paths.PrivateKey, private_text, kKeyFileMode);
  keys::Wipe({reinterpret_cast<uint8_t*>(private_text.data()), private_text.size()});
  if (err) return err;
  const auto pub = keys::Ed25519PublicKeyOf(private_key);
  return recoverylog::ReplaceFile(paths.PublicKey, Base64Encode(pub) + "\n", kKeyFileMode);
}

Result<Bytes> ReadPrivateKey(const std::string& path) {
  return readKey(path, keys::kEd25519PrivateKeySize);
}

Result<keys::Ed25519PublicKey> ReadPublicKey(const std::string& path) {
  auto key = readKey(path, keys::kEd25519PublicKeySize);
  if (!key) return Fail(key.error());
  keys::Ed25519PublicKey out{};
  // readKey has already checked the size, so the copy fills the array exactly.
  std::copy(key->begin(), key->end(), out.begin());
  return out;
}

}  // namespace brisdal::node
