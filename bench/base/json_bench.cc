// The base suite: a catalog-sized JSON document (about 1 MB) decoded into records
// and encoded again, against nlohmann-json parsing and dumping the same bytes.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "core/ratio_reporter.h"

namespace brisdal {
namespace {

using namespace std::chrono_literals;

// Encode and Decode both go through the one list in JsonFields, so a member missing there is
// neither written nor read. The check in main would not notice, because the document it compares
// against is written from the same list.
struct BenchEndpoint {
  std::string host;
  uint16_t port = 0;
  std::optional<std::vector<std::string>> profiles;
  template <class V>
  void JsonFields(V& v) {
    v("host", host);
    v("port", port);
    v("profiles", profiles);
  }
};

struct BenchNode {
  std::string node_id;
  std::string location_id;
  std::string display_name;
  std::string server_name;
  Bytes spki_pin;
  double latency_ms = 0;
  double load = 0;
  bool healthy = false;
  Time last_seen;
  std::optional<std::vector<BenchEndpoint>> endpoints;
  template <class V>
  void JsonFields(V& v) {
    v("node_id", node_id);
    v("location_id", location_id);
    v("display_name", display_name);
    // MakeCatalog leaves server_name empty on every third node, so both the empty and the filled
    // case are measured.
    v("server_name", server_name, json::kOmitEmpty);
    v("spki_pin", spki_pin, json::kOmitEmpty);
    v("latency_ms", latency_ms);
    v("load", load);
    v("healthy", healthy);
    v("last_seen", last_seen);
    v("endpoints", endpoints);
  }
};

struct BenchLocation {
  std::string location_id;
  std::string country;
  std::string city;
  template <class V>
  void JsonFields(V& v) {
    v("location_id", location_id);
    v("country", country);
    v("city", city);
  }
};

struct BenchCatalog {
  int64_t version = 0;
  std::optional<std::vector<BenchLocation>> locations;
  std::optional<std::vector<BenchNode>> nodes;
  Time issued_at;
  Time expires_at;
  template <class V>
  void JsonFields(V& v) {
    v("version", version);
    v("locations", locations);
    v("nodes", nodes);
    v("issued_at", issued_at);
    v("expires_at", expires_at);
  }
};

constexpr int kLocations = 60;
constexpr int kNodes = 2400;

// Derives every value from the loop index or a fixed date, never from the clock or a random
// source, so each run measures the same document.
BenchCatalog MakeCatalog() {
  BenchCatalog c;
  c.version = 3;
  c.issued_at = Time::Date(2025, 3, 7, 14, 5, 9, 42'000'000);
  c.expires_at = c.issued_at + 24h;
  // The list starts disengaged and has to be engaged before push_back can go through it.
  c.locations.emplace();
  for (int i = 0; i < kLocations; ++i) {
    c.locations->push_back({"loc-" + std::to_string(i), "Country " + std::to_string(i % 40),
                            "City \u00e9 <" + std::to_string(i) + ">"});
  }
  c.nodes.emplace();
  for (int i = 0; i < kNodes; ++i) {
    BenchNode n;
    // The product is reduced first, then added: i = 13 gives 102947 % 100000 = 2947, hence
    // "node-102947". 7919 shares no factor with 100000, so the ids are distinct, yet they do not
    // come in sorted order.
    n.node_id = "node-" + std::to_string(100000 + i * 7919 % 100000);
    n.location_id = "loc-" + std::to_string(i % kLocations);
    n.display_name = "Node " + std::to_string(i) + " & friends";
    if (i % 3 != 0) n.server_name = "n" + std::to_string(i) + ".nodes.example.net";
    // The cast wraps at 256, so nodes 0 and 256 carry the same 32 bytes.
    n.spki_pin.assign(32, static_cast<uint8_t>(i));
    n.latency_ms = 3.25 + (i % 97) * 0.731;
    n.load = (i % 1000) / 1000.0;
    n.healthy = i % 5 != 0;
    // Minute, second, fraction and the last argument vary separately; the last cycles through
    // -3600, 0 and 3600, so the times do not all take one form.
    n.last_seen = Time::Date(2025, 3, 7, 13, i % 60, i % 60, (i % 1000) * 1'000'000, (i % 3 - 1) * 3600);
    n.endpoints.emplace();
    n.endpoints->push_back({"198.51.100." + std::to_string(i % 250), 443,
                            std::vector<std::string>{"quic-udp-443", "tls-tcp-443"}});
    // Disengaged profiles, where the endpoint above has a filled list, so the codec meets both
    // states.
    n.endpoints->push_back({"2001:db8::" + std::to_string(i % 9999), 8443, std::nullopt});
    c.nodes->push_back(std::move(n));
  }
  return c;
}

// Built once, on the first call, which main makes before any benchmark runs. Both benchmarks
// therefore read the same bytes.
const std::string& Document() {
  static const std::string doc = json::Encode(MakeCatalog()).value();
  return doc;
}

void BM_JsonRoundTrip(benchmark::State& state) {
  const std::string& doc = Document();
  for (auto _ : state) {
    Result<BenchCatalog> c = json::Decode<BenchCatalog>(doc);
    // Dereferenced without a check because main has already decoded this very document. Both
    // results die inside the loop, so freeing them is timed too.
    Result<std::string> out = json::Encode(*c);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
  state.counters["doc_bytes"] = static_cast<double>(doc.size());
}
BENCHMARK(BM_JsonRoundTrip)->Unit(benchmark::kMillisecond)->Repetitions(5);

void BM_JsonRoundTripReference(benchmark::State& state) {
  const std::string& doc = Document();
  for (auto _ : state) {
    // Goes through a generic tree instead of typed records. Its objects keep their keys sorted, so
    // the output can order members differently from the document; it is not compared with it.
    std::string out = nlohmann::json::parse(doc).dump();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(BM_JsonRoundTripReference)->Unit(benchmark::kMillisecond)->Repetitions(5);

}  // namespace
}  // namespace brisdal

int main(int argc, char** argv) {
  // Repetitions of ours and of the reference take turns, so that a slow spell of the
  // machine hits both alike.
  std::vector<char*> args(argv, argv + argc);
  char interleave[] = "--benchmark_enable_random_interleaving=true";
  // Placed right after the program name and before the caller's flags, so that a later flag can
  // still override it.
  args.insert(args.begin() + 1, interleave);
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());

  // The round trip must reproduce the document, or the timing means nothing.
  const std::string& doc = brisdal::Document();
  if (brisdal::json::Encode(brisdal::json::Decode<brisdal::BenchCatalog>(doc).value()).value() != doc) {
    std::fprintf(stderr, "json round trip does not reproduce the document\n");
    return 1;
  }

  brisdal::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  // The names must match the benchmark functions exactly, or the line reads "missing". These
  // benchmarks take no arguments, so no "/size" suffix is needed.
  reporter.PrintRatio("json_roundtrip", "BM_JsonRoundTrip", "BM_JsonRoundTripReference");
  return 0;
}
