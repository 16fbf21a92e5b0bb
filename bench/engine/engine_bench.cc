// The engine suite: 1,400-byte IPv4 packets read from a tunnel device by the outbound
// pump (filter, counters, sampled logging), sent as DATA through a client session and
// the in-memory pair into a node session, next to raw OpenSSL sealing and opening the
// same payloads on one thread. Ends with
//   ALLOCS pump_1400 <heap allocations per packet, pump, sender and receiver together>
//   RATIO pump_1400 <our packets per second / raw seal+open per second>
#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

#include "core/established_sessions.h"
#include "core/paired_ratio.h"
#include "core/raw_seal_open.h"
#include "core/session/session.h"
#include "core/transport/mem_pair.h"
#include "diag/log.h"
#include "engine/datapath/pumps.h"
#include "session/alloc_counter.h"
#include "tun/device.h"

namespace brisdal::bench {
namespace {

constexpr size_t kPacketSize = 1400;
constexpr int kBatch = 256;

// A device whose reads hand out copies of one packet, as many as were released.
class PacketSource final : public tun::Device {
 public:
  PacketSource() : packet_(kPacketSize, 0) {
    packet_[0] = 0x45;
    const uint8_t src[] = {10, 77, 0, 2}, dst[] = {93, 184, 216, 34};
    std::copy(src, src + 4, packet_.begin() + 12);
    std::copy(dst, dst + 4, packet_.begin() + 16);
  }
  Error Close() override {
    std::lock_guard<std::mutex> lock(mu_);
    closed_ = true;
    cv_.notify_all();
    return Error();
  }
  int MTU() const override { return 1400; }
  std::string Name() const override { return "Brisdal"; }
  Result<size_t> Read(std::span<uint8_t> buffer) override {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [&] { return closed_ || pending_ > 0; });
    if (pending_ == 0) return Fail(tun::kEOF);
    --pending_;
    lock.unlock();
    std::copy(packet_.begin(), packet_.end(), buffer.begin());
    return packet_.size();
  }
  Result<size_t> Write(ByteView packet) override { return packet.size(); }

  void Release(int n) {
    std::lock_guard<std::mutex> lock(mu_);
    pending_ += n;
    cv_.notify_all();
  }

 private:
  Bytes packet_;
  std::mutex mu_;
  std::condition_variable cv_;
  int pending_ = 0;
  bool closed_ = false;
};

// An established client and node session with the outbound pump reading from a
// PacketSource into the client, and the node counting the DATA it receives.
class PumpPath {
 public:
  PumpPath() : sessions_(session::DefaultConfig(), true) {
    auto [ctx, stop] = WithCancel(Background());
    stop_ = stop;
    pump_ = std::thread([this, ctx = ctx] {
      (void)engine::RunOutboundPump(ctx, IPAddr::V4(10, 77, 0, 2), nullptr, device_,
                                    sessions_.Client());
    });
  }

  ~PumpPath() {
    stop_();
    (void)device_.Close();
    pump_.join();
  }

  // Releases n packets into the pump and returns once the node has received them all.
  void PumpAndWait(int n) {
    sessions_.SendAndWait(n, [&] { device_.Release(n); });
  }

 private:
  bench::EstablishedSessions sessions_;
  PacketSource device_;
  CancelFunc stop_;
  std::thread pump_;
};

void setRates(benchmark::State& state) {
  const auto packets = static_cast<int64_t>(state.iterations()) * kBatch;
  state.SetItemsProcessed(packets);
  state.SetBytesProcessed(packets * static_cast<int64_t>(kPacketSize));
}

void BM_Pump(benchmark::State& state) {
  PumpPath path;
  path.PumpAndWait(1000);  // past the sampled log events of the first packets
  for (auto _ : state) path.PumpAndWait(kBatch);
  setRates(state);
}

void BM_RawSealOpen(benchmark::State& state) {
  RawSealOpen<kPacketSize> raw;
  for (auto _ : state) {
    for (int i = 0; i < kBatch; i++) raw.Record();
  }
  setRates(state);
}

BENCHMARK(BM_Pump)->UseRealTime()->MinTime(0.5);
BENCHMARK(BM_RawSealOpen)->UseRealTime()->MinTime(0.5);

void printAllocations() {
  PumpPath path;
  path.PumpAndWait(1000);
  constexpr int kPackets = 20000;
  const uint64_t before = AllocationCount();
  path.PumpAndWait(kPackets);
  const double per_packet = static_cast<double>(AllocationCount() - before) / kPackets;
  std::printf("ALLOCS pump_1400 %.2f\n", per_packet);
}

void printRatio() {
  PumpPath path;
  path.PumpAndWait(1000);
  RawSealOpen<kPacketSize> raw;
  const double ratio = PairedRatio([&] { path.PumpAndWait(kBatch); },
                                   [&] {
                                     for (int i = 0; i < kBatch; i++) raw.Record();
                                   },
                                   /*blocks=*/301, /*ops_per_block=*/1);
  std::printf("RATIO pump_1400 %.3f\n", ratio);
}

}  // namespace
}  // namespace brisdal::bench

int main(int argc, char** argv) {
  brisdal::diag::InitDefault(nullptr);
  benchmark::Initialize(&argc, argv);
  benchmark::ConsoleReporter reporter(benchmark::ConsoleReporter::OO_Tabular);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  std::fflush(stdout);
  brisdal::bench::printAllocations();
  brisdal::bench::printRatio();
  return 0;
}
