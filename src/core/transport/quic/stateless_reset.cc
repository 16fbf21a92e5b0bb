#include "core/transport/quic/stateless_reset.h"

#include <ngtcp2/ngtcp2_crypto.h>

#include <algorithm>

#include "base/random.h"
#include "core/keys/wipe.h"

namespace brisdal::transport::quic {
namespace {

// A reset answering a larger packet is this long: as long as the smallest packets a
// connection sends, so that it does not stand out, and far below what triggered it.
constexpr size_t kLongestReset = 43;

}  // namespace

StatelessReset::StatelessReset(const ResetSecret& secret, size_t cid_length)
    : secret_(secret), cid_length_(cid_length) {}

StatelessReset::~StatelessReset() { keys::Wipe(secret_); }

ResetToken StatelessReset::TokenFor(const ngtcp2_cid& cid) const {
  ResetToken token{};
  // HKDF over the secret and the connection ID; it fails only on a broken crypto
  // library, and a token of zeros then merely never matches a reset.
  (void)ngtcp2_crypto_generate_stateless_reset_token(token.data(), secret_.data(),
                                                     secret_.size(), &cid);
  return token;
}

std::optional<ByteView> StatelessReset::Answer(std::span<uint8_t> out, size_t trigger_size,
                                               const ngtcp2_cid& dcid, uint64_t now) {
  if (trigger_size < MinTrigger() || !takeBudget(now)) return std::nullopt;
  const size_t size = std::min(trigger_size - 1, kLongestReset);
  if (out.size() < size) return std::nullopt;
  std::array<uint8_t, kLongestReset> unpredictable{};
  const size_t random_len = size - NGTCP2_STATELESS_RESET_TOKENLEN;
  if (RandomFill(std::span<uint8_t>(unpredictable.data(), random_len))) return std::nullopt;
  const ResetToken token = TokenFor(dcid);
  const ngtcp2_ssize n = ngtcp2_pkt_write_stateless_reset(out.data(), size, token.data(),
                                                          unpredictable.data(), random_len);
  if (n <= 0) return std::nullopt;
  return ByteView(out.data(), static_cast<size_t>(n));
}

bool StatelessReset::takeBudget(uint64_t now) {
  if (now > refilled_at_) {
    const double seconds = static_cast<double>(now - refilled_at_) / NGTCP2_SECONDS;
    budget_ = std::min<double>(kResetBurst, budget_ + seconds * kResetsPerSecond);
    refilled_at_ = now;
  }
  if (budget_ < 1) return false;
  budget_ -= 1;
  return true;
}

}  // namespace brisdal::transport::quic
