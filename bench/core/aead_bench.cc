// Record sealing and opening: our AEADContext next to raw OpenSSL ChaCha20-Poly1305
// doing the same work with one context keyed once, the best the library allows.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdio>

#include "aead_ratios.h"
#include "core/keys/aead.h"
#include "paired_ratio.h"

namespace brisdal::bench {
namespace {

constexpr uint32_t kEpoch = 1;

// The key bytes and kEpoch match those of RawCipher, so either side can open what the other
// sealed; BM_OpenRaw depends on that.
std::shared_ptr<const keys::AEADContext> benchContext() {
  return keys::AEADContext::New(Bytes(keys::kKeySize, 0x42), true).value();
}

// Raw EVP with the record nonce layout; the key is set up once.
class RawCipher {
 public:
  RawCipher() : ctx_(EVP_CIPHER_CTX_new()) {
    const Bytes key(keys::kKeySize, 0x42);
    // Sets cipher and key but no nonce. The later init calls pass null for both, which keeps the
    // key and changes only nonce and direction, so no record pays for key setup.
    EVP_CipherInit_ex(ctx_, EVP_chacha20_poly1305(), nullptr, key.data(), nullptr, 1);
  }
  ~RawCipher() { EVP_CIPHER_CTX_free(ctx_); }

  // Writes the ciphertext and then the tag, so out needs in.size() + kTagSize bytes.
  void Seal(uint64_t sequence, ByteView in, uint8_t* out) {
    const auto nonce = nonceOf(sequence);
    int n = 0;
    EVP_CipherInit_ex(ctx_, nullptr, nullptr, nullptr, nonce.data(), 1);
    // A null output buffer marks the input as associated data: the nonce is authenticated as well.
    // This has to come before the payload.
    EVP_CipherUpdate(ctx_, nullptr, &n, nonce.data(), nonce.size());
    EVP_CipherUpdate(ctx_, out, &n, in.data(), static_cast<int>(in.size()));
    EVP_CipherFinal_ex(ctx_, out + n, &n);
    // The tag exists only once the final call has run.
    EVP_CIPHER_CTX_ctrl(ctx_, EVP_CTRL_AEAD_GET_TAG, keys::kTagSize, out + in.size());
  }

  // Expects ciphertext followed by the tag, so in must hold at least kTagSize bytes or the
  // subtraction wraps. Plaintext reaches out before the tag is checked, so the contents of out
  // count only when this returns true.
  bool Open(uint64_t sequence, ByteView in, uint8_t* out) {
    const auto nonce = nonceOf(sequence);
    const size_t size = in.size() - keys::kTagSize;
    int n = 0;
    EVP_CipherInit_ex(ctx_, nullptr, nullptr, nullptr, nonce.data(), 0);
    // The expected tag has to be set before the final call, which does the comparison. The cast is
    // there because the control call takes a non-const pointer, though it only reads here.
    EVP_CIPHER_CTX_ctrl(ctx_, EVP_CTRL_AEAD_SET_TAG, keys::kTagSize,
                        const_cast<uint8_t*>(in.data() + size));
    EVP_CipherUpdate(ctx_, nullptr, &n, nonce.data(), nonce.size());
    EVP_CipherUpdate(ctx_, out, &n, in.data(), static_cast<int>(size));
    return EVP_CipherFinal_ex(ctx_, out + n, &n) == 1;
  }

 private:
  // Four bytes of epoch, then the sequence in big-endian order: sequence 258 ends in the bytes 1,
  // 2. The epoch fills a single byte, so a kEpoch above 255 would not compile.
  static std::array<uint8_t, 12> nonceOf(uint64_t sequence) {
    std::array<uint8_t, 12> nonce{0, 0, 0, kEpoch};
    for (int i = 0; i < 8; i++) nonce[4 + i] = static_cast<uint8_t>(sequence >> (56 - 8 * i));
    return nonce;
  }

  EVP_CIPHER_CTX* ctx_;
};

// Counts payload bytes without the tag, so sealing and opening report comparable rates. Call it
// after the loop, when the iteration count is final.
void setBytes(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

// Each record takes a fresh sequence, so no nonce repeats within the run. Seal returns its result
// as a new value, and that cost is part of the timing, unlike in BM_SealTo.
void BM_Seal(benchmark::State& state) {
  auto aead = benchContext();
  const Bytes plaintext(static_cast<size_t>(state.range(0)), 0x17);
  uint64_t sequence = 0;
  for (auto _ : state) {
    auto sealed = aead->Seal(kEpoch, sequence++, plaintext);
    benchmark::DoNotOptimize(sealed);
  }
  setBytes(state);
}

void BM_SealTo(benchmark::State& state) {
  auto aead = benchContext();
  const Bytes plaintext(static_cast<size_t>(state.range(0)), 0x17);
  // One buffer serves all iterations, sized for the payload plus the tag.
  Bytes out(plaintext.size() + keys::kTagSize);
  uint64_t sequence = 0;
  for (auto _ : state) {
    Error err = aead->SealTo(out, kEpoch, sequence++, plaintext);
    benchmark::DoNotOptimize(err);
  }
  setBytes(state);
}

void BM_SealRaw(benchmark::State& state) {
  RawCipher raw;
  const Bytes plaintext(static_cast<size_t>(state.range(0)), 0x17);
  Bytes out(plaintext.size() + keys::kTagSize);
  uint64_t sequence = 0;
  for (auto _ : state) {
    raw.Seal(sequence++, plaintext, out.data());
    benchmark::DoNotOptimize(out.data());
  }
  setBytes(state);
}

// Every iteration opens the same record: only the cost of opening is measured.
void BM_Open(benchmark::State& state) {
  auto aead = benchContext();
  const Bytes sealed =
      aead->Seal(kEpoch, 7, Bytes(static_cast<size_t>(state.range(0)), 0x17)).value();
  for (auto _ : state) {
    auto opened = aead->Open(kEpoch, 7, sealed);
    if (!opened) state.SkipWithError("open failed");
    benchmark::DoNotOptimize(opened);
  }
  setBytes(state);
}

void BM_OpenTo(benchmark::State& state) {
  auto aead = benchContext();
  const Bytes sealed =
      aead->Seal(kEpoch, 7, Bytes(static_cast<size_t>(state.range(0)), 0x17)).value();
  Bytes out(sealed.size() - keys::kTagSize);
  for (auto _ : state) {
    // OpenTo returns an error, so true means failure here, the reverse of the result Open gives.
    if (aead->OpenTo(out, kEpoch, 7, sealed)) state.SkipWithError("open failed");
    benchmark::DoNotOptimize(out.data());
  }
  setBytes(state);
}

void BM_OpenRaw(benchmark::State& state) {
  RawCipher raw;
  // Sealed by our context and opened by the raw cipher, so a difference in key, nonce layout or
  // associated data shows up as "open failed".
  const Bytes sealed =
      benchContext()->Seal(kEpoch, 7, Bytes(static_cast<size_t>(state.range(0)), 0x17)).value();
  Bytes out(sealed.size() - keys::kTagSize);
  for (auto _ : state) {
    if (!raw.Open(7, sealed, out.data())) state.SkipWithError("open failed");
    benchmark::DoNotOptimize(out.data());
  }
  setBytes(state);
}

}  // namespace

// Runs apart from the registered benchmarks, with its own contexts. With the defaults of
// PairedRatio each side does 1001 blocks of 64 operations, 64,064 in all, and the printed value is
// raw time over our time.
void PrintAEADRatios() {
  constexpr size_t kFrame = 1400;
  auto aead = benchContext();
  RawCipher raw;
  const Bytes plaintext(kFrame, 0x17);
  Bytes out(kFrame + keys::kTagSize);
  // Each side counts for itself, so both seal the same run of sequences whichever goes first in a
  // block.
  uint64_t our_sequence = 0;
  uint64_t raw_sequence = 0;
  const double seal = PairedRatio(
      [&] { benchmark::DoNotOptimize(aead->Seal(kEpoch, our_sequence++, plaintext)); },
      [&] {
        raw.Seal(raw_sequence++, plaintext, out.data());
        benchmark::DoNotOptimize(out.data());
      });

  const Bytes sealed = aead->Seal(kEpoch, 7, plaintext).value();
  const double open = PairedRatio(
      [&] { benchmark::DoNotOptimize(aead->Open(kEpoch, 7, sealed)); },
      [&] { benchmark::DoNotOptimize(raw.Open(7, sealed, out.data())); });
  std::printf("RATIO seal_1400 %.3f\nRATIO open_1400 %.3f\n", seal, open);
}

// Many short repetitions: the ratio takes the best of each, which needs samples more
// than long ones.
#define RECORD_SIZES Arg(64)->Arg(1400)->Arg(16384)->Repetitions(12)->MinTime(0.1)
// Each registration below covers three sizes with twelve repetitions, 36 per benchmark.
BENCHMARK(BM_SealRaw)->RECORD_SIZES;
BENCHMARK(BM_Seal)->RECORD_SIZES;
BENCHMARK(BM_SealTo)->RECORD_SIZES;
BENCHMARK(BM_OpenRaw)->RECORD_SIZES;
BENCHMARK(BM_Open)->RECORD_SIZES;
BENCHMARK(BM_OpenTo)->RECORD_SIZES;

}  // namespace brisdal::bench
