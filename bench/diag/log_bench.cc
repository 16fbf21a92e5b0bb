// The diag suite: events per second through Logger::Log with the rotating file sink and a
// hook installed, from one thread and from four, against the same number of plain
// formatted lines written straight to a file (one write(2) each, O_APPEND). The ratio is
// how much of the plain write speed the event log keeps after redaction, the ring, the
// sink's checks and the hook.
//
// Wall time, not CPU time: with four threads the cost under test includes waiting for
// the sink's lock, which CPU time does not see.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include "diag/logger.h"

namespace brisdal::diag {
namespace {

// A typical event: a component, an event name and a few fields.
constexpr std::string_view kComponent = "TRANSPORT";
constexpr std::string_view kEvent = "dial_ok";
constexpr std::string_view kMessage =
    "node=fra-03 profile=quic-udp-443 rtt_ms=23 attempt=1 endpoint=198.51.100.7:443";

std::filesystem::path& benchDir() {
  static std::filesystem::path dir;
  return dir;
}

Logger& benchLogger() {
  static Logger* const logger = [] {
    auto* l = new Logger(NewFileSink(benchDir(), "bench.log", kDefaultMaxBytes,
                                     kDefaultMaxFiles).value());
    static std::atomic<uint64_t> hooked{0};
    l->SetHook([](const Event&) { hooked.fetch_add(1, std::memory_order_relaxed); });
    return l;
  }();
  return *logger;
}

void BM_Log(benchmark::State& state) {
  Logger& logger = benchLogger();
  for (auto _ : state) logger.Log(kLevelInfo, kComponent, kEvent, kMessage);
  state.SetItemsProcessed(state.iterations());
}

// The reference: format the same line and append it; the file is emptied at the size
// the sink rotates at, so that it does not grow without bound either.
void BM_PlainWrite(benchmark::State& state) {
  static const int fd = ::open((benchDir() / "plain.log").c_str(),
                               O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  static std::atomic<int64_t> size{0};
  Event e{{}, std::string(kLevelInfo), std::string(kComponent), std::string(kEvent),
          std::string(kMessage)};
  for (auto _ : state) {
    e.Time = brisdal::Time::Now();
    const std::string line = e.Format() + "\n";
    if (::write(fd, line.data(), line.size()) < 0) state.SkipWithError("write failed");
    if (size.fetch_add(static_cast<int64_t>(line.size())) > kDefaultMaxBytes) {
      size.store(0);
      (void)::ftruncate(fd, 0);
    }
  }
  state.SetItemsProcessed(state.iterations());
}

#define LOG_RUNS Threads(1)->Threads(4)->UseRealTime()->Repetitions(5)->MinTime(0.3)
BENCHMARK(BM_PlainWrite)->LOG_RUNS;
BENCHMARK(BM_Log)->LOG_RUNS;

// Remembers the best wall time per item of each benchmark and thread count.
class WallRatioReporter : public benchmark::ConsoleReporter {
 public:
  // Without colours: their escape codes would otherwise precede the RATIO lines.
  WallRatioReporter() : ConsoleReporter(OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
      const std::string name =
          run.run_name.function_name + "/threads:" + std::to_string(run.threads);
      const double time = run.GetAdjustedRealTime();
      auto it = best_.find(name);
      if (it == best_.end() || time < it->second) best_[name] = time;
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // "RATIO <name> <reference time / our time>": above 1 means ours is faster.
  void PrintRatio(const std::string& name, const std::string& ours,
                  const std::string& reference) const {
    auto our_time = best_.find(ours);
    auto reference_time = best_.find(reference);
    if (our_time == best_.end() || reference_time == best_.end() || our_time->second <= 0) {
      std::printf("RATIO %s missing\n", name.c_str());
      return;
    }
    std::printf("RATIO %s %.3f\n", name.c_str(), reference_time->second / our_time->second);
  }

 private:
  std::map<std::string, double> best_;
};

}  // namespace
}  // namespace brisdal::diag

int main(int argc, char** argv) {
  using brisdal::diag::benchDir;
  // Repetitions of ours and of the reference take turns, so that a slow spell of the
  // machine hits both alike.
  std::vector<char*> args(argv, argv + argc);
  char interleave[] = "--benchmark_enable_random_interleaving=true";
  args.insert(args.begin() + 1, interleave);
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());

  std::string dir = (std::filesystem::temp_directory_path() / "diag-bench-XXXXXX").string();
  if (::mkdtemp(dir.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  benchDir() = dir;

  brisdal::diag::WallRatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  reporter.PrintRatio("log_1thread", "BM_Log/threads:1", "BM_PlainWrite/threads:1");
  reporter.PrintRatio("log_4threads", "BM_Log/threads:4", "BM_PlainWrite/threads:4");
  std::filesystem::remove_all(benchDir());
  return 0;
}
