// The node's stateless-reset secret: 32 random bytes in "quic-reset-secret" in its
// configuration directory, from which every QUIC reset token is derived, so that a
// node restarted with the same directory ends its old clients' connections at their
// first packet (core/transport/quic/stateless_reset.h).
//
// The first start makes the file (Base64 on one line, mode 0600, written through a
// temporary file, flushed and renamed, the directory flushed). A secret anyone but its
// owner may read would let them reset every client of the node, so a file that is a
// symbolic link, not a regular file, or open to group or others is refused, never
// repaired.
//
// Errors: "node: reset secret: %s is a symbolic link", "...: %s is not a regular file",
// "...: %s has mode 0644, want 0600" (its mode), "...: %s: want %d bytes, got %d", and the file
// system's errors wrapped as "node: reset secret: %w".
// Thread-safety: a pure function over the file; two nodes sharing a directory race.
#pragma once

#include <string>

#include "base/error.h"
#include "core/transport/quic/stateless_reset.h"

namespace brisdal::node {

inline constexpr char kResetSecretFile[] = "quic-reset-secret";

Result<transport::quic::ResetSecret> LoadOrCreateResetSecret(const std::string& config_dir);

}  // namespace brisdal::node
