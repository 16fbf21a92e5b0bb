// The session suite: DATA records through a client and a node session over the
// in-memory pair (sealed, carried, opened, checked against replay and handed to the
// data callback), next to raw OpenSSL sealing and opening the same 1,400-byte payloads
// on one thread with keys set up once. Ends with
//   ALLOCS session_1400 <heap allocations per record, sender and receiver together>
//   RATIO session_1400 <our records per second / raw seal+open per second>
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
