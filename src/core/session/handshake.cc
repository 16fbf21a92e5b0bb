// The handshake: one X25519 exchange in clear that agrees the first record keys and
// the transcript both sides bind later messages to.
#include <utility>

#include "base/errorf.h"
#include "core/keys/wipe.h"
#include "core/packet/handshake.h"
#include "core/session/errors.h"
#include "core/session/session.h"

namespace brisdal::session {
namespace {

constexpr Duration kDefaultHandshakeTimeout = std::chrono::seconds(30);
// The node always opens a session at this epoch.
constexpr uint32_t kFirstNodeEpoch = 1;

// Only an exact match passes; there is no negotiation. Both roles call this before they use the
// peer's public key.
Error checkVersion(uint16_t version) {
  if (version != packet::kProtocolVersion) {
    return Errorf("unsupported protocol version: %d", version);
  }
  return Error();
}

}  // namespace

Error Session::RunHandshake(const Context& ctx) {
  std::shared_ptr<transport::Conn> conn;
  {
    MutexLock lock(mu_);
    if (state_ != State::kTransportConnected) {
      return Errorf("%w: handshake from %s", kInvalidStateTransition, String(state_));
    }
    conn = conn_;
  }
  const Duration timeout =
      cfg_.HandshakeTimeout >= Duration(1) ? cfg_.HandshakeTimeout : kDefaultHandshakeTimeout;
  auto [hs_ctx, cancel] = WithTimeout(ctx, timeout);
  Error err = cfg_.IsClient ? runClientHandshake(hs_ctx, *conn) : runNodeHandshake(hs_ctx, *conn);
  cancel();
  if (err) return err;
  MutexLock lock(mu_);
  if (Error e = transitionLocked(State::kSecureChannel)) return e;
  return transitionLocked(State::kAuthenticating);
}

Error Session::runClientHandshake(const Context& ctx, transport::Conn& conn) {
  auto pair = keys::GenerateEphemeral();
  if (!pair) return pair.error();
  auto padding = buildHandshakePadding(cfg_.PaddingPolicy);
  if (!padding) return padding.error();
  auto init = packet::EncodeHandshakeInit({packet::kProtocolVersion, pair->Public, *padding});
  if (!init) return init.error();
  {
    MutexLock lock(mu_);
    local_ephemeral_ = std::move(*pair);
  }
  if (Error err = conn.Write(ctx, *init)) return Errorf("write handshake init: %w", err);
  auto resp_bytes = conn.Read(ctx);
  if (!resp_bytes) return Errorf("read handshake resp: %w", resp_bytes.error());
  auto resp = packet::DecodeHandshakeResp(*resp_bytes);
  if (!resp) return resp.error();
  if (Error err = checkVersion(resp->Version)) return err;
  return finishHandshake(resp->Epoch, *init, *resp_bytes, resp->PublicKey);
}

Error Session::runNodeHandshake(const Context& ctx, transport::Conn& conn) {
  auto init_bytes = conn.Read(ctx);
  if (!init_bytes) return Errorf("read handshake init: %w", init_bytes.error());
  auto init = packet::DecodeHandshakeInit(*init_bytes);
  if (!init) return init.error();
  if (Error err = checkVersion(init->Version)) return err;
  auto pair = keys::GenerateEphemeral();
  if (!pair) return pair.error();
  auto padding = buildHandshakePadding(cfg_.PaddingPolicy);
  if (!padding) return padding.error();
  auto resp = packet::EncodeHandshakeResp(
      {packet::kProtocolVersion, pair->Public, kFirstNodeEpoch, *padding});
  if (!resp) return resp.error();
  {
    MutexLock lock(mu_);
    local_ephemeral_ = std::move(*pair);
  }
  if (Error err = conn.Write(ctx, *resp)) return Errorf("write handshake resp: %w", err);
  return finishHandshake(kFirstNodeEpoch, *init_bytes, *resp, init->PublicKey);
}

Error Session::finishHandshake(uint32_t epoch, ByteView init, ByteView resp,
                               const packet::PublicKeyBytes& peer) {
  MutexLock lock(mu_);
  // A concurrent Close may have come between the exchange and here: a closed session
  // gets no keys (and keeps no key pair set after its wipe).
  if (state_ == State::kClosed) {
    wipeSecretsLocked();
    return kSessionClosed;
  }
  // The key pair is read under the lock: a concurrent Close may have wiped it.
  if (!local_ephemeral_) return kAuthRequired;
  auto secret = keys::SharedSecret(*local_ephemeral_, peer);
  if (!secret) return secret.error();
  Bytes transcript(init.begin(), init.end());
  transcript.insert(transcript.end(), resp.begin(), resp.end());
  auto session_keys = keys::DeriveSessionKeys(transcript, epoch, *secret);
  if (!session_keys) {
    keys::Wipe(*secret);
    return session_keys.error();
  }
  peer_pub_key_ = peer;
  transcript_ = std::move(transcript);
  shared_secret_ = *secret;
  keys::Wipe(*secret);
  if (Error err = applyKeysLocked(std::move(*session_keys))) return err;
  local_ephemeral_->ZeroPrivate();
  last_rekey_ = Clock::now();
  return Error();
}

}  // namespace brisdal::session
