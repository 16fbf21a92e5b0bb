// The session suite: DATA records through a client and a node session over the
// in-memory pair (sealed, carried, opened, checked against replay and handed to the
// data callback), next to raw OpenSSL sealing and opening the same 1,400-byte payloads
// on one thread with keys set up once; and batches of records sealed and opened on the
// process's worker pool next to the same batches on one thread. Ends with
//   ALLOCS session_1400 <heap allocations per record, sender and receiver together>
//   RATIO session_1400 <our records per second / raw seal+open per second>
//   RATIO session_seal_batch_<n> <batches of n sealed per second, pool / one thread>
//   RATIO session_batch_64 <batches of 64 sealed, carried and opened per second, pool /
//                           one thread>
// Run it under taskset too: on 2 CPUs the pool wakes no helper, and the ratios say
// what that costs.
#include <benchmark/benchmark.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

#include "alloc_counter.h"
#include "base/cpus.h"
#include "base/worker_pool.h"
#include "core/keys/aead.h"
#include "core/established_sessions.h"
#include "core/paired_ratio.h"
#include "core/raw_seal_open.h"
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
  explicit SessionPair(bool force_stream, bool datagrams = true)
      : sessions_(configWithStreamData(force_stream), datagrams) {}

  // Sends n records and returns once the node has received them all.
  void SendAndWait(int n) {
    sessions_.SendAndWait(n, [&] {
      for (int i = 0; i < n; i++) {
        if (sessions_.Client().SendData(Background(), payload_)) std::abort();
      }
    });
  }

 private:
  static session::Config configWithStreamData(bool force_stream) {
    session::Config cfg = session::DefaultConfig();
    cfg.ForceStreamData = force_stream;
    return cfg;
  }

  const Bytes payload_ = Bytes(kPayloadSize, 0x45);
  bench::EstablishedSessions sessions_;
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
  RawSealOpen<kPayloadSize> raw;
  for (auto _ : state) {
    for (int i = 0; i < kBatch; i++) raw.Record();
  }
  setRates(state);
}

BENCHMARK(BM_SessionPair)->Arg(0)->Arg(1)->Arg(2)->UseRealTime()->MinTime(0.5);
BENCHMARK(BM_RawSealOpen)->UseRealTime()->MinTime(0.5);

// The sessions' reference: batches on the caller's thread alone.
std::shared_ptr<WorkerPool> oneThread() {
  static const auto pool = std::make_shared<WorkerPool>(0);
  return pool;
}

session::Config withWorkers(bool pooled) {
  session::Config cfg = session::DefaultConfig();
  cfg.CryptoWorkers = pooled ? nullptr : oneThread();  // null: the process's pool
  return cfg;
}

// A client and a node that seal and open batches on the process's pool or on one
// thread; with deliver unset, the pair drops every datagram, so that only sealing (and
// the rest of SendDataBatch) is measured.
class BatchPair {
 public:
  BatchPair(bool pooled, bool deliver)
      : sessions_(withWorkers(pooled), true, withWorkers(pooled)) {
    if (!deliver) {
      sessions_.ClientConn().SetDatagramFilter([](ByteView) {
        return transport::DatagramFate{transport::DatagramFate::Action::kDrop};
      });
    }
  }

  void Seal(size_t n) {
    if (sessions_.Client().SendDataBatch(Background(), batch(n), scratch_, nullptr)) std::abort();
  }
  void SendAndWait(size_t n) {
    sessions_.SendAndWait(static_cast<int>(n), [&] { Seal(n); });
  }

 private:
  std::span<const ByteView> batch(size_t n) const {
    return std::span<const ByteView>(views_).first(std::min(n, views_.size()));
  }

  bench::EstablishedSessions sessions_;
  const std::vector<Bytes> payloads_ = std::vector<Bytes>(64, Bytes(kPayloadSize, 0x45));
  const std::vector<ByteView> views_{payloads_.begin(), payloads_.end()};
  session::SendScratch scratch_;
};

void setBatchRates(benchmark::State& state, int64_t per_iteration) {
  const auto records = static_cast<int64_t>(state.iterations()) * per_iteration;
  state.SetItemsProcessed(records);
  state.SetBytesProcessed(records * static_cast<int64_t>(kPayloadSize));
}

// range(0): records per batch; range(1): 1 on the pool, 0 on one thread.
void BM_SealBatch(benchmark::State& state) {
  BatchPair pair(state.range(1) == 1, false);
  const auto n = static_cast<size_t>(state.range(0));
  for (auto _ : state) pair.Seal(n);
  setBatchRates(state, state.range(0));
}

void BM_BatchPair(benchmark::State& state) {
  BatchPair pair(state.range(1) == 1, true);
  const auto n = static_cast<size_t>(state.range(0));
  for (auto _ : state) pair.SendAndWait(n);
  setBatchRates(state, state.range(0));
}

// Where splitting starts to pay: n raw seals of 1,400 bytes, grain records a claim, on
// the process's pool (range(2) 1) or in a loop.
void BM_PoolSeal(benchmark::State& state) {
  const auto n = static_cast<size_t>(state.range(0));
  const auto grain = static_cast<size_t>(state.range(1));
  const bool pooled = state.range(2) == 1;
  auto aead = keys::AEADContext::New(Bytes(32, 7), true).value();
  const Bytes plain(kPayloadSize, 0x45);
  std::vector<Bytes> sealed(n, Bytes(kPayloadSize + keys::kTagSize));
  uint64_t sequence = 0;
  auto seal = [&](size_t i) {
    if (aead->SealTo(sealed[i], 1, sequence + i, plain)) std::abort();
  };
  for (auto _ : state) {
    if (pooled) {
      WorkerPool::Shared().ForEach(n, grain, seal);
    } else {
      for (size_t i = 0; i < n; ++i) seal(i);
    }
    sequence += n;
  }
  setBatchRates(state, state.range(0));
}

BENCHMARK(BM_SealBatch)
    ->ArgsProduct({{8, 16, 32, 64}, {0, 1}})
    ->UseRealTime()
    ->MinTime(0.3);
BENCHMARK(BM_BatchPair)->ArgsProduct({{64}, {0, 1}})->UseRealTime()->MinTime(0.3);
BENCHMARK(BM_PoolSeal)
    ->ArgsProduct({{4, 8, 16, 64}, {1, 2, 4}, {0, 1}})
    ->UseRealTime()
    ->MinTime(0.2);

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
  RawSealOpen<kPayloadSize> raw;
  const double ratio = PairedRatio([&] { pair.SendAndWait(kBatch); },
                                   [&] {
                                     for (int i = 0; i < kBatch; i++) raw.Record();
                                   },
                                   /*blocks=*/301, /*ops_per_block=*/1);
  std::printf("RATIO session_1400 %.3f\n", ratio);
}

void printBatchRatios() {
  std::printf("# %zu CPUs allowed, %zu helpers a batch\n", AllowedCpuCount(),
              WorkerPool::Shared().Helpers());
  for (size_t n : {8, 64}) {
    BatchPair pooled(true, false);
    BatchPair alone(false, false);
    const double ratio = PairedRatio([&] { pooled.Seal(n); }, [&] { alone.Seal(n); },
                                     /*blocks=*/301, /*ops_per_block=*/32);
    std::printf("RATIO session_seal_batch_%zu %.3f\n", n, ratio);
  }
  BatchPair pooled(true, true);
  BatchPair alone(false, true);
  const double ratio = PairedRatio([&] { pooled.SendAndWait(64); }, [&] { alone.SendAndWait(64); },
                                   /*blocks=*/301, /*ops_per_block=*/8);
  std::printf("RATIO session_batch_64 %.3f\n", ratio);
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
  brisdal::bench::printBatchRatios();
  return 0;
}
