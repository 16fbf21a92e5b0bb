#include "core/session/padding.h"

#include <algorithm>
#include <array>
#include <span>
#include <type_traits>

#include "base/errorf.h"
#include "base/random.h"
#include "core/keys/wipe.h"
#include "core/packet/inner_frame.h"
#include "core/packet/wire_record.h"
#include "core/session/rand_int.h"

namespace brisdal::session {
namespace {

// Payload plus padding in one inner frame.
constexpr int64_t kMaxPayloadAndPadding = packet::kMaxInnerFrameSize - packet::kInnerHeaderSize;
constexpr double kDefaultProbability = 0.25;

// Random bytes for padding from a pool of each thread, refilled kPoolSize bytes at a
// time: every draw from the system source costs a system call, which costs more than
// sealing the record itself. Bytes handed out are wiped from the pool.
class PooledRandom final : public RandomSource {
 public:
  Result<size_t> Read(std::span<uint8_t> out) override {
    if (out.size() > kPoolSize) {
      if (Error err = RandomFill(out)) return Fail(err);
      return out.size();
    }
    Pool& pool = threadPool();
    // A draw never spans two fills: with 4090 bytes used, a request for 8 drops the last 6 and
    // refills.
    if (pool.used + out.size() > kPoolSize) {
      if (Error err = RandomFill(pool.bytes)) return Fail(err);
      // Reset only after a successful fill, so a failed one never offers wiped bytes as fresh.
      pool.used = 0;
    }
    const std::span<uint8_t> taken = std::span(pool.bytes).subspan(pool.used, out.size());
    std::copy(taken.begin(), taken.end(), out.begin());
    keys::Wipe(taken);
    pool.used += out.size();
    return out.size();
  }

 private:
  static constexpr size_t kPoolSize = 4096;
  // Trivially destructible on purpose: on Windows (mingw-w64) a thread_local's destructor
  // runs after the thread's storage for it is freed, so one that wipes writes into freed
  // heap. What a pool still holds at thread exit is padding never handed out, and what it
  // handed out is wiped at once.
  struct Pool {
    std::array<uint8_t, kPoolSize> bytes{};
    size_t used = kPoolSize;  // empty until the first draw
  };
  static_assert(std::is_trivially_destructible_v<Pool>);
  static Pool& threadPool() {
    thread_local Pool pool;
    return pool;
  }
};

// One random byte r decides: pad when r / 255 is below the probability, so 1.0 pads
// 255 records in 256.
Result<bool> shouldPad(RandomSource& random, double probability) {
  std::array<uint8_t, 1> r;
  auto got = random.Read(r);
  if (!got) return Fail(got.error());
  const double p = probability > 0 ? probability : kDefaultProbability;
  // With 0.25, r from 0 to 63 passes (63 / 255 = 0.247) and 64 does not (0.251): 64 values of 256.
  return r[0] / 255.0 < p;
}

Result<Bytes> randomPadding(RandomSource& random, int64_t size) {
  if (size <= 0) return Bytes();
  Bytes padding(static_cast<size_t>(size));
  auto got = random.Read(padding);
  if (!got) return Fail(got.error());
  return padding;
}

// The length padRandomRange pads to.
Result<int64_t> randomRangeLength(RandomSource& random, int64_t min, int64_t max,
                                  double probability) {
  if (max < 0 || min < 0 || max < min) return 0;
  if (min == max && min > 0) return min;
  if (max == 0) return 0;
  auto pad = shouldPad(random, probability);
  if (!pad) return Fail(pad.error());
  if (!*pad) return 0;
  auto n = randIntn(random, max - min + 1);
  if (!n) return Fail(n.error());
  return min + *n;
}

// The length padBucketed pads to.
Result<int64_t> bucketedLength(RandomSource& random, const std::vector<int64_t>& buckets,
                               int64_t min, int64_t max, int64_t cap, double probability) {
  std::vector<int64_t> candidates;
  std::copy_if(buckets.begin(), buckets.end(), std::back_inserter(candidates),
               [&](int64_t b) { return b >= 0 && b <= cap && b >= min && (max < 1 || b <= max); });
  auto pad = shouldPad(random, probability);
  if (!pad) return Fail(pad.error());
  if (!*pad) return 0;
  if (candidates.empty()) return randomRangeLength(random, min, max, 1.0);
  auto pick = randIntn(random, static_cast<int64_t>(candidates.size()));
  if (!pick) return Fail(pick.error());
  return candidates[static_cast<size_t>(*pick)];
}

}  // namespace

Error PaddingPolicy::Validate() const {
  if (MinBytes < 0 || MaxBytes < 0) return Error::New("padding min/max must be >= 0");
  if (MaxBytes < MinBytes) return Errorf("padding max (%d) < min (%d)", MaxBytes, MinBytes);
  if (Probability < 0 || Probability > 1) return Error::New("padding probability must be in [0,1]");
  const std::string strategy = effectiveStrategy();
  if (strategy == kStrategyBucketed) {
    if (Buckets.empty()) return Error::New("bucketed padding requires non-empty Buckets");
    if (std::any_of(Buckets.begin(), Buckets.end(), [](int64_t b) { return b < 0; })) {
      return Error::New("padding bucket size must be >= 0");
    }
    // Buckets are not compared with MinBytes and MaxBytes here; when none fits, padBucketed falls
    // back to a random size.
    return Error();
  }
  if (strategy == kStrategyDisabled || strategy == kStrategyRandomRange) return Error();
  return Errorf("unknown padding strategy %q", Strategy);
}

std::string PaddingPolicy::effectiveStrategy() const {
  if (!Enabled) return std::string(kStrategyDisabled);
  if (!Strategy.empty()) return Strategy;
  if (MaxBytes > 0 || MinBytes > 0) return std::string(kStrategyRandomRange);
  return std::string(kStrategyDisabled);
}

PaddingPolicy DefaultPaddingPolicy() {
  return PaddingPolicy{
      .Enabled = true,
      .Strategy = std::string(kStrategyRandomRange),
      .MinBytes = 0,
      .MaxBytes = kDefaultPaddingMaxBytes,
      .Probability = 1.0,
      .Buckets = {},
  };
}

size_t maxPaddingBytes(int64_t mtu, size_t payload_size) {
  // Checked before the cast, so an oversized payload cannot turn into a negative number.
  if (payload_size > static_cast<size_t>(kMaxPayloadAndPadding)) return 0;
  const auto p = static_cast<int64_t>(payload_size);
  const int64_t bound = (mtu >= 1 && mtu <= 65535) ? mtu : 65536;
  const int64_t room = std::min(bound - p - static_cast<int64_t>(packet::kRecordOverhead),
                                kMaxPayloadAndPadding - p);
  return room > 0 ? static_cast<size_t>(room) : 0;
}

Result<size_t> paddingLength(const PaddingPolicy& policy, int64_t mtu, size_t payload_size) {
  const std::string strategy = policy.effectiveStrategy();
  if (strategy == kStrategyDisabled) return 0;
  const auto room = static_cast<int64_t>(maxPaddingBytes(mtu, payload_size));
  if (room == 0) return 0;
  const int64_t max = std::min(policy.MaxBytes, room);
  const int64_t min = std::min(policy.MinBytes, max);
  PooledRandom random;
  Result<int64_t> length = strategy == kStrategyBucketed
                               ? bucketedLength(random, policy.Buckets, min, max, room,
                                                policy.Probability)
                               : randomRangeLength(random, min, max, policy.Probability);
  if (!length) return Fail(length.error());
  return static_cast<size_t>(std::max<int64_t>(*length, 0));
}

Error fillPadding(std::span<uint8_t> padding) {
  if (padding.empty()) return Error();
  PooledRandom random;
  auto got = random.Read(padding);
  return got ? Error() : got.error();
}

Result<Bytes> buildPadding(const PaddingPolicy& policy, int64_t mtu, size_t payload_size) {
  auto length = paddingLength(policy, mtu, payload_size);
  if (!length) return Fail(length.error());
  PooledRandom random;
  return randomPadding(random, static_cast<int64_t>(*length));
}

Result<Bytes> buildHandshakePadding(const PaddingPolicy& policy) {
  const std::string strategy = policy.effectiveStrategy();
  if (strategy == kStrategyDisabled) return Bytes();
  // No MTU applies here, only the fixed limit: a MaxBytes of 5000 becomes 4056.
  const int64_t max = std::min(policy.MaxBytes, kMaxHandshakePadding);
  const int64_t min = std::min(policy.MinBytes, max);
  if (strategy == kStrategyBucketed) {
    return padBucketed(policy.Buckets, min, max, kMaxHandshakePadding, policy.Probability);
  }
  return padRandomRange(min, max, policy.Probability);
}

Result<Bytes> padRandomRange(int64_t min, int64_t max, double probability) {
  PooledRandom random;
  auto length = randomRangeLength(random, min, max, probability);
  if (!length) return Fail(length.error());
  return randomPadding(random, *length);
}

Result<Bytes> padBucketed(const std::vector<int64_t>& buckets, int64_t min, int64_t max,
                          int64_t cap, double probability) {
  PooledRandom random;
  auto length = bucketedLength(random, buckets, min, max, cap, probability);
  if (!length) return Fail(length.error());
  return randomPadding(random, *length);
}

}  // namespace brisdal::session
