/*
 * Checks the encryption of records under a set of session keys, with one context per direction.
 * The tests build a client and a node from equal keys and pass what one side's Send seals to the
 * other side's Receive. One test compares the sealed bytes with the cipher run directly through
 * OpenSSL. The others cover altered records, key and buffer sizes, work in place and use from
 * several threads.
 */
#include "core/keys/aead.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <atomic>
#include <thread>
#include <vector>

namespace brisdal::keys {
namespace {

// The inputs are fixed, so separate calls give equal keys. Tests rely on this when they build the
// client and the node from two calls.
SessionKeys testKeys() {
  KeyBytes secret;
  secret.fill(0x5a);
  return DeriveSessionKeys(Bytes{1, 2, 3}, 1, secret).value();
}

// Byte i is i * 7 modulo 256, so byte 37 is 259 - 256 = 3. As 7 is odd, the pattern repeats only
// after 256 bytes, and misplaced data shows up.
Bytes testPlaintext(size_t size) {
  Bytes data(size);
  for (size_t i = 0; i < size; i++) data[i] = static_cast<uint8_t>(i * 7);
  return data;
}

// ChaCha20-Poly1305 computed directly with nonce = AAD = epoch || sequence, both
// big-endian: the record layout the other end of a session relies on.
Bytes referenceSeal(const Bytes& key, const uint8_t (&nonce)[12], const Bytes& plaintext) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  // The 16 extra bytes hold the Poly1305 tag, placed straight after the ciphertext.
  Bytes out(plaintext.size() + 16);
  int n = 0;
  EVP_EncryptInit_ex(ctx, EVP_chacha20_poly1305(), nullptr, key.data(), nonce);
  // A null output buffer tells EVP that these bytes are associated data, which has to be fed in
  // before the plaintext.
  EVP_EncryptUpdate(ctx, nullptr, &n, nonce, 12);
  EVP_EncryptUpdate(ctx, out.data(), &n, plaintext.data(), static_cast<int>(plaintext.size()));
  // A stream cipher has no bytes left to write here, but the tag can be read only after the final
  // call.
  EVP_EncryptFinal_ex(ctx, out.data() + n, &n);
  EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, 16, out.data() + plaintext.size());
  EVP_CIPHER_CTX_free(ctx);
  return out;
}

TEST(AEADContext, NonceAndAssociatedDataLayout) {
  const SessionKeys keys = testKeys();
  auto client = NewClientAEAD(keys).value();
  const Bytes plaintext = testPlaintext(100);
  // All twelve bytes differ, so a swapped field or a reversed byte order changes the result.
  const uint8_t nonce[12] = {0x01, 0x02, 0x03, 0x04, 0x10, 0x20,
                             0x30, 0x40, 0x50, 0x60, 0x70, 0x80};
  EXPECT_EQ(client.Send->Seal(0x01020304, 0x1020304050607080, plaintext).value(),
            referenceSeal(keys.ClientToServer, nonce, plaintext));
}

TEST(AEADContext, RolesPairUp) {
  const SessionKeys keys = testKeys();
  auto client = NewClientAEAD(keys).value();
  auto node = NewServerAEAD(keys).value();
  // IsClient names the side that seals in that direction, not the side holding the context, so the
  // client's Receive and the node's Send both report false.
  EXPECT_TRUE(client.Send->IsClient());
  EXPECT_FALSE(client.Receive->IsClient());
  EXPECT_FALSE(node.Send->IsClient());
  EXPECT_TRUE(node.Receive->IsClient());

  const Bytes plaintext = testPlaintext(1400);
  auto up = client.Send->Seal(1, 5, plaintext).value();
  EXPECT_EQ(up.size(), plaintext.size() + kTagSize);
  EXPECT_EQ(node.Receive->Open(1, 5, up).value(), plaintext);
  // Epoch and sequence are the same as for the upward record, so the nonce repeats and the
  // separate keys are what keep the two ciphertexts apart.
  auto down = node.Send->Seal(1, 5, plaintext).value();
  EXPECT_NE(down, up);  // the directions never share a key
  EXPECT_EQ(client.Receive->Open(1, 5, down).value(), plaintext);
  // The client cannot open its own record, because its Receive holds the key of the other
  // direction.
  EXPECT_FALSE(client.Receive->Open(1, 5, up).has_value());
}

TEST(AEADContext, OpenRefusesAnythingNotSealedSo) {
  auto pair = NewClientAEAD(testKeys()).value();
  auto node = NewServerAEAD(testKeys()).value();
  const Bytes sealed = pair.Send->Seal(1, 5, testPlaintext(64)).value();
  Bytes flipped_body = sealed;
  flipped_body[3] ^= 0x01;
  Bytes flipped_tag = sealed;
  flipped_tag.back() ^= 0x80;
  // Each case asks for epoch 1, sequence 5 with one thing wrong. Input too short to hold a tag
  // gives the same error as a forged one, so callers have a single failure to handle.
  struct Case {
    const char* name;
    uint32_t epoch;
    uint64_t sequence;
    Bytes ciphertext;
  } cases[] = {
      {"other sequence", 1, 6, sealed},        {"other epoch", 2, 5, sealed},
      {"flipped body", 1, 5, flipped_body},    {"flipped tag", 1, 5, flipped_tag},
      {"shorter than a tag", 1, 5, Bytes(15)}, {"empty", 1, 5, Bytes()},
  };
  for (const auto& c : cases) {
    auto opened = node.Receive->Open(c.epoch, c.sequence, c.ciphertext);
    ASSERT_FALSE(opened.has_value()) << c.name;
    EXPECT_TRUE(Is(opened.error(), kMessageAuthenticationFailed)) << c.name;
    EXPECT_EQ(opened.error().Text(), "aead open: chacha20poly1305: message authentication failed")
        << c.name;
  }
}

TEST(AEADContext, EmptyPlaintext) {
  auto pair = NewClientAEAD(testKeys()).value();
  auto node = NewServerAEAD(testKeys()).value();
  const Bytes sealed = pair.Send->Seal(3, 0, {}).value();
  // With nothing to encrypt, the record is the bare tag, and it still authenticates epoch and
  // sequence.
  EXPECT_EQ(sealed.size(), kTagSize);
  EXPECT_TRUE(node.Receive->Open(3, 0, sealed).value().empty());
}

TEST(AEADContext, KeyMustBe32Bytes) {
  for (size_t size : {0, 16, 31, 33}) {
    auto context = AEADContext::New(Bytes(size), true);
    ASSERT_FALSE(context.has_value()) << size;
    EXPECT_EQ(context.error(), kBadKeyLength);
    EXPECT_EQ(context.error().Text(), "chacha20poly1305: bad key length");
  }
  // Zero empties the keys, so contexts made afterwards fail on the key length and never run on a
  // key of zero bytes.
  SessionKeys wiped = testKeys();
  wiped.Zero();
  EXPECT_EQ(NewClientAEAD(wiped).error(), kBadKeyLength);
  EXPECT_EQ(NewServerAEAD(wiped).error(), kBadKeyLength);
}

TEST(AEADContext, InPlaceSealAndOpen) {
  auto pair = NewClientAEAD(testKeys()).value();
  auto node = NewServerAEAD(testKeys()).value();
  const Bytes plaintext = testPlaintext(300);
  Bytes buffer = plaintext;
  buffer.resize(plaintext.size() + kTagSize);
  // SealTo returns an error, so false means success. The plaintext view is the front of the output
  // buffer, and the tag goes into the last kTagSize bytes.
  ASSERT_FALSE(pair.Send->SealTo(buffer, 9, 77, ByteView(buffer.data(), plaintext.size())));
  EXPECT_EQ(buffer, pair.Send->Seal(9, 77, plaintext).value());

  // The output overlaps the ciphertext it is read from and is shorter than it by the tag.
  std::span<uint8_t> out(buffer.data(), plaintext.size());
  ASSERT_FALSE(node.Receive->OpenTo(out, 9, 77, buffer));
  EXPECT_EQ(Bytes(out.begin(), out.end()), plaintext);
}

TEST(AEADContext, CallerBufferSizeIsChecked) {
  auto pair = NewClientAEAD(testKeys()).value();
  Bytes small(10);
  // Sealing 10 bytes needs 10 + 16 = 26 bytes of room; opening 40 needs 40 - 16 = 24. Both are
  // refused with a buffer of 10.
  EXPECT_TRUE(pair.Send->SealTo(small, 1, 1, Bytes(10)));
  EXPECT_TRUE(pair.Receive->OpenTo(small, 1, 1, Bytes(40)));
}

TEST(AEADContext, FailedOpenWipesTheOutput) {
  auto pair = NewClientAEAD(testKeys()).value();
  auto node = NewServerAEAD(testKeys()).value();
  const Bytes sealed = pair.Send->Seal(1, 1, Bytes(32, 0xab)).value();
  // The filler is not zero, so the zeros expected below can only come from OpenTo. A caller that
  // ignores the error then finds no unauthenticated plaintext in its buffer.
  Bytes out(32, 0xcd);
  EXPECT_TRUE(Is(node.Receive->OpenTo(out, 1, 2, sealed), kMessageAuthenticationFailed));
  EXPECT_EQ(out, Bytes(32, 0));
}

// Several threads seal and open on one pair of contexts at once; a context shared
// without care would mix their nonces and fail or corrupt records.
TEST(AEADContext, ConcurrentUseOfOneContext) {
  auto client = NewClientAEAD(testKeys()).value();
  auto node = NewServerAEAD(testKeys()).value();
  constexpr int kThreads = 4;
  constexpr uint64_t kRecords = 2000;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; t++) {
    threads.emplace_back([&, t] {
      const Bytes plaintext = testPlaintext(200 + t);
      for (uint64_t i = 0; i < kRecords; i++) {
        // Thread t takes every fourth number, so thread 1 uses 1, 5, 9 and so on. No two records
        // share a sequence, and so no nonce repeats under the one key.
        const uint64_t sequence = i * kThreads + t;
        auto sealed = client.Send->Seal(1, sequence, plaintext);
        if (!sealed) {
          failures++;
          continue;
        }
        auto opened = node.Receive->Open(1, sequence, *sealed);
        if (!opened || *opened != plaintext) failures++;
      }
    });
  }
  // The threads use locals by reference, so all must end before the count is read and the contexts
  // go away.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
}

}  // namespace
}  // namespace brisdal::keys
