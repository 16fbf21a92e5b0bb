/*
 * Generates an Ed25519 key, writes it as a file pair under the given prefix and reports both
 * paths.
 */
#include "base/errorf.h"
#include "core/keys/ed25519.h"
#include "core/keys/wipe.h"
#include "node/key_file.h"
#include "node/tools.h"

namespace brisdal::node {

Result<std::string> Keygen(const KeygenOptions& options) {
  if (options.Out.empty()) return Fail(Error::New("keygen: --out is required"));
  auto key = keys::GenerateEd25519Key();
  if (!key) return Fail(Errorf("keygen: %w", key.error()));
  const KeyPairPaths paths = KeyPairPathsFor(options.Out);
  const Error err = WriteKeyPair(paths, *key);
  // WriteKeyPair only views the key, so the wipe belongs here, ahead of the error return.
  keys::Wipe(*key);
  if (err) return Fail(Errorf("keygen: %w", err));
  return Sprintf("private key: %s\npublic key: %s\n", paths.PrivateKey, paths.PublicKey);
}

}  // namespace brisdal::node
