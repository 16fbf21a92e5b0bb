// The session suite: DATA records through a client and a node session over the
// in-memory pair (sealed, carried, opened, checked against replay and handed to the
// data callback), next to raw OpenSSL sealing and opening the same 1,400-byte payloads
// on one thread with keys set up once. Ends with
//   ALLOCS session_1400 <heap allocations per record, sender and receiver together>
//   RATIO session_1400 <our records per second / raw seal+open per second>
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

#include "alloc_counter.h"
#include "core/paired_ratio.h"
#include "core/session/session.h"
#include "core/transport/mem_pair.h"

namespace brisdal::bench {
namespace {

constexpr size_t kPayloadSize = 1400;
constexpr int kBatch = 256;

// A client and a node session, established, with the node's read loop running and
// counting the DATA it receives.
class SessionPair {
 public:
  explicit SessionPair(bool force_stream, bool datagrams = true) {
    auto [a, b] = transport::NewMemPair({.Datagrams = datagrams});
    session::Config client_cfg = session::DefaultConfig();
    client_cfg.IsClient = true;
    client_cfg.ForceStreamData = force_stream;
    client_ = session::Session::New(client_cfg);
    node_ = session::Session::New(session::DefaultConfig());
    if (client_->Connect(Background(), a) || node_->Connect(Background(), b)) std::abort();
    std::thread node_handshake([&] {
      if (node_->RunHandshake(Background())) std::abort();
    });
    if (client_->RunHandshake(Background())) std::abort();
    node_handshake.join();
    if (node_->HandleAuthOK(Background()) || client_->WaitEstablished(Background())) std::abort();
    node_->OnData([this](ByteView) {
      if (received_.fetch_add(1) + 1 == target_.load()) {
        std::lock_guard<std::mutex> lock(mu_);
        cv_.notify_all();
      }
      return Error();
    });
    auto [ctx, stop] = WithCancel(Background());
    stop_ = stop;
    loop_ = std::thread([this, ctx = ctx] { (void)node_->ReadLoop(ctx); });
  }

  ~SessionPair() {
    stop_();
    loop_.join();
  }

  // Sends n records and returns once the node has received them all.
  void SendAndWait(int n) {
    const uint64_t target = received_.load() + static_cast<uint64_t>(n);
    target_.store(target);
    for (int i = 0; i < n; i++) {
      if (client_->SendData(Background(), payload_)) std::abort();
    }
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [&] { return received_.load() >= target; });
  }

 private:
  const Bytes payload_ = Bytes(kPayloadSize, 0x45);
  std::shared_ptr<session::Session> client_;
  std::shared_ptr<session::Session> node_;
  std::atomic<uint64_t> received_{0};
  std::atomic<uint64_t> target_{0};
  std::mutex mu_;
  std::condition_variable cv_;
  CancelFunc stop_;
  std::thread loop_;
};

// Raw ChaCha20-Poly1305 with the record nonce layout, one context per direction keyed
// once: the least work a record can cost.
class RawSealOpen {
 public:
  RawSealOpen() : seal_(EVP_CIPHER_CTX_new()), open_(EVP_CIPHER_CTX_new()) {
    const std::array<uint8_t, 32> key{};
    EVP_CipherInit_ex(seal_, EVP_chacha20_poly1305(), nullptr, key.data(), nullptr, 1);
    EVP_CipherInit_ex(open_, EVP_chacha20_poly1305(), nullptr, key.data(), nullptr, 0);
  }
  ~RawSealOpen() {
    EVP_CIPHER_CTX_free(seal_);
    EVP_CIPHER_CTX_free(open_);
  }

  void Record() {
    std::array<uint8_t, 12> nonce{};
    for (int i = 0; i < 8; i++) nonce[4 + i] = static_cast<uint8_t>(sequence_ >> (56 - 8 * i));
    ++sequence_;
    int n = 0;
    EVP_CipherInit_ex(seal_, nullptr, nullptr, nullptr, nonce.data(), 1);
    EVP_CipherUpdate(seal_, nullptr, &n, nonce.data(), nonce.size());
    EVP_CipherUpdate(seal_, sealed_.data(), &n, plain_.data(), kPayloadSize);
    EVP_CipherFinal_ex(seal_, sealed_.data() + n, &n);
    EVP_CIPHER_CTX_ctrl(seal_, EVP_CTRL_AEAD_GET_TAG, 16, sealed_.data() + kPayloadSize);
    EVP_CipherInit_ex(open_, nullptr, nullptr, nullptr, nonce.data(), 0);
    EVP_CIPHER_CTX_ctrl(open_, EVP_CTRL_AEAD_SET_TAG, 16, sealed_.data() + kPayloadSize);
    EVP_CipherUpdate(open_, nullptr, &n, nonce.data(), nonce.size());
    EVP_CipherUpdate(open_, opened_.data(), &n, sealed_.data(), kPayloadSize);
    if (EVP_CipherFinal_ex(open_, opened_.data() + n, &n) != 1) std::abort();
  }

 private:
  EVP_CIPHER_CTX* seal_;
  EVP_CIPHER_CTX* open_;
  uint64_t sequence_ = 0;
  std::array<uint8_t, kPayloadSize> plain_{};
  std::array<uint8_t, kPayloadSize + 16> sealed_{};
  std::array<uint8_t, kPayloadSize> opened_{};
};

void setRates(benchmark::State& state) {
  const auto records = static_cast<int64_t>(state.iterations()) * kBatch;
  state.SetItemsProcessed(records);
  state.SetBytesProcessed(records * static_cast<int64_t>(kPayloadSize));
}

// range(0): 0 for DATA as datagrams (the default), 1 for DATA on the stream.
void BM_SessionPair(benchmark::State& state) {
  SessionPair pair(state.range(0) == 1, state.range(0) != 2);
  for (auto _ : state) pair.SendAndWait(kBatch);
  setRates(state);
}

void BM_RawSealOpen(benchmark::State& state) {
  RawSealOpen raw;
  for (auto _ : state) {
    for (int i = 0; i < kBatch; i++) raw.Record();
  }
  setRates(state);
}

BENCHMARK(BM_SessionPair)->Arg(0)->Arg(1)->Arg(2)->UseRealTime()->MinTime(0.5);
BENCHMARK(BM_RawSealOpen)->UseRealTime()->MinTime(0.5);

void printAllocations() {
  SessionPair pair(false);
  pair.SendAndWait(1000);  // warm: buffers and pools at their working size
  constexpr int kRecords = 20000;
  const uint64_t before = AllocationCount();
  pair.SendAndWait(kRecords);
  const double per_record = static_cast<double>(AllocationCount() - before) / kRecords;
  std::printf("ALLOCS session_1400 %.2f\n", per_record);
}

void printRatio() {
  SessionPair pair(false);
  RawSealOpen raw;
  const double ratio = PairedRatio([&] { pair.SendAndWait(kBatch); },
                                   [&] {
                                     for (int i = 0; i < kBatch; i++) raw.Record();
                                   },
                                   /*blocks=*/301, /*ops_per_block=*/1);
  std::printf("RATIO session_1400 %.3f\n", ratio);
}

}  // namespace
}  // namespace brisdal::bench

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::ConsoleReporter reporter(benchmark::ConsoleReporter::OO_Tabular);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  std::fflush(stdout);
  brisdal::bench::printAllocations();
  brisdal::bench::printRatio();
  return 0;
}
