/*
 * Seals and opens records with ChaCha20-Poly1305 through OpenSSL. An AEADContext keeps its key in
 * a pool of cipher contexts; each operation checks its sizes, leases a context, sets the record's
 * nonce on it and runs the cipher. Seal and Open only allocate the output and delegate to SealTo
 * and OpenTo, so the checks live in one place. The pair builders at the end assign the two
 * direction keys to sending and receiving.
 */
#include "core/keys/aead.h"

#include <openssl/err.h>

#include <array>
#include <climits>

#include "base/errorf.h"
#include "core/keys/openssl_error.h"
#include "core/keys/wipe.h"
#include "base/big_endian.h"

namespace brisdal::keys {

const Error kBadKeyLength = Error::New("chacha20poly1305: bad key length");
const Error kMessageAuthenticationFailed =
    Error::New("chacha20poly1305: message authentication failed");
const Error kAEADAuthenticationFailed = Error::New("aead authentication failed");

namespace {

using Nonce = std::array<uint8_t, kNonceSize>;

// The nonce of a record; the same 12 bytes are its associated data (makeAAD).
Nonce makeNonce(uint32_t epoch, uint64_t sequence) {
  // Epoch 1 and sequence 2 give 00 00 00 01 00 00 00 00 00 00 00 02. Both sides must build the
  // same bytes, or no record opens.
  Nonce nonce;
  PutBigEndian(&nonce[0], epoch);
  PutBigEndian(&nonce[4], sequence);
  return nonce;
}

// Records are far below INT_MAX; anything larger cannot be passed to OpenSSL whole.
constexpr size_t kMaxInput = INT_MAX - kTagSize;

Error outputSizeError(size_t got, size_t want) {
  return Errorf("chacha20poly1305: output is %d bytes, want %d", got, want);
}

// Passing null for cipher and key keeps those already in ctx and changes only the nonce. The order
// is fixed: associated data first (the update with a null output), then the text, then the final
// step, and only then can the tag be read. It is written right behind the ciphertext.
bool sealWith(EVP_CIPHER_CTX* ctx, const Nonce& nonce, ByteView in, uint8_t* out) {
  int n = 0;
  int final_n = 0;
  return EVP_CipherInit_ex(ctx, nullptr, nullptr, nullptr, nonce.data(), 1) == 1 &&
         EVP_CipherUpdate(ctx, nullptr, &n, nonce.data(), nonce.size()) == 1 &&
         EVP_CipherUpdate(ctx, out, &n, in.data(), static_cast<int>(in.size())) == 1 &&
         EVP_CipherFinal_ex(ctx, out + n, &final_n) == 1 &&
         EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, kTagSize, out + in.size()) == 1;
}

// Needs at least kTagSize bytes of input, which OpenTo ensures; otherwise the subtraction would
// wrap. The final step compares the tag, so out already holds unverified plaintext when this
// returns false.
bool openWith(EVP_CIPHER_CTX* ctx, const Nonce& nonce, ByteView in, uint8_t* out) {
  const size_t size = in.size() - kTagSize;
  // OpenSSL takes the expected tag through a non-const pointer but only reads it.
  auto* tag = const_cast<uint8_t*>(in.data() + size);
  int n = 0;
  int final_n = 0;
  return EVP_CipherInit_ex(ctx, nullptr, nullptr, nullptr, nonce.data(), 0) == 1 &&
         EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, kTagSize, tag) == 1 &&
         EVP_CipherUpdate(ctx, nullptr, &n, nonce.data(), nonce.size()) == 1 &&
         EVP_CipherUpdate(ctx, out, &n, in.data(), static_cast<int>(size)) == 1 &&
         EVP_CipherFinal_ex(ctx, out + n, &final_n) == 1;
}

// The send context is made first; it holds the client-to-server key when client is set.
Result<AEADPair> newPair(const Bytes& send_key, const Bytes& receive_key, bool client) {
  // The flag names the key, not the side: on a client Send reports IsClient() as true and Receive
  // as false, on a node the reverse.
  auto send = AEADContext::New(send_key, client);
  if (!send) return Fail(send.error());
  auto receive = AEADContext::New(receive_key, !client);
  if (!receive) return Fail(receive.error());
  return AEADPair{.Send = std::move(*send), .Receive = std::move(*receive)};
}

}  // namespace

Result<std::shared_ptr<const AEADContext>> AEADContext::New(ByteView key, bool is_client) {
  if (key.size() != kKeySize) return Fail(kBadKeyLength);
  auto pool = CipherPool::New(key);
  if (!pool) return Fail(pool.error());
  return std::shared_ptr<const AEADContext>(new AEADContext(std::move(*pool), is_client));
}

Error AEADContext::SealTo(std::span<uint8_t> out, uint32_t epoch, uint64_t sequence,
                          ByteView plaintext) const {
  // Keeps the size within the int that sealWith casts it to, and the sum with the tag within
  // INT_MAX.
  if (plaintext.size() > kMaxInput) return Error::New("chacha20poly1305: plaintext too large");
  if (out.size() != plaintext.size() + kTagSize) {
    return outputSizeError(out.size(), plaintext.size() + kTagSize);
  }
  // Setting a nonce changes the cipher context, so a call works on a leased one; this lets a const
  // AEADContext serve several threads.
  auto lease = pool_->Acquire();
  if (!lease) return lease.error();
  if (!sealWith(lease->get(), makeNonce(epoch, sequence), plaintext, out.data())) {
    return OpenSSLError("chacha20poly1305");
  }
  return Error();
}

Result<Bytes> AEADContext::Seal(uint32_t epoch, uint64_t sequence, ByteView plaintext) const {
  Bytes out(plaintext.size() + kTagSize);
  if (Error err = SealTo(out, epoch, sequence, plaintext)) return Fail(err);
  return out;
}

Error AEADContext::OpenTo(std::span<uint8_t> out, uint32_t epoch, uint64_t sequence,
                          ByteView ciphertext) const {
  // 15 bytes cannot hold a tag and fail here with the same error as a forged record; 16 bytes, a
  // bare tag, go on to the check.
  if (ciphertext.size() < kTagSize || ciphertext.size() > kMaxInput + kTagSize) {
    return Errorf("aead open: %w", kMessageAuthenticationFailed);
  }
  if (out.size() != ciphertext.size() - kTagSize) {
    return outputSizeError(out.size(), ciphertext.size() - kTagSize);
  }
  auto lease = pool_->Acquire();
  if (!lease) return lease.error();
  if (!openWith(lease->get(), makeNonce(epoch, sequence), ciphertext, out.data())) {
    // A forged record's plaintext must not be left for anyone to read.
    Wipe(out);
    // OpenSSL's error queue belongs to the thread; an entry left behind could be taken for the
    // failure of a later, unrelated call.
    ERR_clear_error();
    return Errorf("aead open: %w", kMessageAuthenticationFailed);
  }
  return Error();
}

Result<Bytes> AEADContext::Open(uint32_t epoch, uint64_t sequence, ByteView ciphertext) const {
  // Input shorter than a tag gets an empty buffer instead of a wrapped, enormous size, and OpenTo
  // then reports the failure.
  Bytes out(ciphertext.size() >= kTagSize ? ciphertext.size() - kTagSize : 0);
  if (Error err = OpenTo(out, epoch, sequence, ciphertext)) return Fail(err);
  return out;
}

Result<AEADPair> NewClientAEAD(const SessionKeys& keys) {
  return newPair(keys.ClientToServer, keys.ServerToClient, true);
}

// Mirrors NewClientAEAD with the keys swapped, so what one side seals the other opens.
Result<AEADPair> NewServerAEAD(const SessionKeys& keys) {
  return newPair(keys.ServerToClient, keys.ClientToServer, false);
}

}  // namespace brisdal::keys
