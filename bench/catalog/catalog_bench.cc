// The catalog suite: Parse plus Verify of a signed catalog of 1,000 nodes, against the
// same job done with nlohmann-json: parse the document, sort the nodes and locations,
// dump the catalog as the signing input and check its Ed25519 signature.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/encoding.h"
#include "core/controlplane/catalog/parse.h"
#include "core/controlplane/catalog/sign.h"
#include "core/controlplane/catalog/verify.h"
#include "core/keys/ed25519.h"
#include "core/ratio_reporter.h"

namespace brisdal {
namespace {

using namespace std::chrono_literals;

constexpr int kLocations = 40;
constexpr int kNodes = 1000;

model::NodeRegistryEntry makeNode(int i) {
  model::NodeRegistryEntry n;
  n.NodeID = "node-" + std::to_string(100000 + i * 7919 % 100000);
  n.LocationID = "loc-" + std::to_string(i % kLocations);
  n.Country = "Country " + std::to_string(i % kLocations);
  n.City = "City \u00e9 " + std::to_string(i % kLocations);
  n.DisplayName = "Node " + std::to_string(i) + " <fast> & friendly";
  n.Status = i % 17 == 0 ? "offline" : "online";
  n.Enabled = i % 11 != 0;
  n.ProtocolVersion = 1;
  n.ServerVersion = "1.4." + std::to_string(i % 7);
  n.Endpoints = std::vector<model::Endpoint>{
      {.Host = "198.51.100." + std::to_string(i % 250),
       .Port = 443,
       .Profiles = std::vector<std::string>{"quic-udp-443", "tls-tcp-443"},
       .IPFamily = "ipv4"},
      {.Host = "2001:db8::" + std::to_string(i % 9999),
       .Port = 8443,
       .Profiles = {},
       .IPFamily = ""},
  };
  if (i % 3 != 0) n.ServerName = "n" + std::to_string(i) + ".nodes.example.net";
  n.SPKIPin.assign(32, static_cast<uint8_t>(i));
  n.Capacity = 500;
  n.CurrentSessions = i % 500;
  n.Health = {.Healthy = i % 5 != 0,
              .LatencyMs = 3.25 + (i % 97) * 0.731,
              .SessionCount = i % 500,
              .CPUPercent = (i % 100) * 0.9,
              .MemoryPercent = 12.5};
  n.LastSeen =
      Time::Date(2025, 3, 7, 13, i % 60, i % 60, (i % 1000) * 1'000'000, (i % 3 - 1) * 3600);
  return n;
}

model::Catalog makeCatalog() {
  model::Catalog c;
  c.Version = "2025.03.07";
  for (int i = 0; i < kLocations; ++i) {
    c.Locations.push_back({.LocationID = "loc-" + std::to_string(i),
                           .Country = "Country " + std::to_string(i),
                           .CountryCode = "C" + std::to_string(i % 10),
                           .City = "City \u00e9 " + std::to_string(i),
                           .DisplayName = "Location " + std::to_string(i),
                           .Enabled = true});
  }
  for (int i = 0; i < kNodes; ++i) c.Nodes.push_back(makeNode(i));
  c.IssuedAt = Time::Now() - 1h;
  c.ExpiresAt = Time::Now() + 24h;
  return c;
}

// The signed document, the key set that verifies it, and the reference's own
// signature over its signing input.
struct Fixture {
  std::string document;
  catalog::VerifyKeys keys;
  keys::Ed25519PublicKey public_key{};
  Bytes reference_signature;
};

// The reference's signing input: the catalog as nlohmann-json dumps it, lists sorted.
std::string referencePayload(const nlohmann::ordered_json& doc) {
  nlohmann::ordered_json catalog = doc.at("catalog");
  auto sortBy = [](nlohmann::ordered_json& list, const char* key) {
    std::sort(list.begin(), list.end(), [key](const auto& a, const auto& b) {
      return a.at(key).template get_ref<const std::string&>() <
             b.at(key).template get_ref<const std::string&>();
    });
  };
  sortBy(catalog.at("nodes"), "node_id");
  sortBy(catalog.at("locations"), "location_id");
  return catalog.dump();
}

const Fixture& fixture() {
  static const Fixture f = [] {
    Fixture f;
    const Bytes private_key = keys::GenerateEd25519Key().value();
    f.public_key = keys::Ed25519PublicKeyOf(private_key);
    f.keys.Keys["bench"] = f.public_key;
    f.document = catalog::SignCatalog(makeCatalog(), "bench", private_key).value();
    const std::string payload = referencePayload(nlohmann::ordered_json::parse(f.document));
    f.reference_signature = keys::Ed25519Sign(private_key, AsBytes(payload)).value();
    return f;
  }();
  return f;
}

bool parseAndVerify(const Fixture& f) {
  Result<model::SignedCatalog> parsed = catalog::Parse(AsBytes(f.document));
  return parsed && !catalog::Verify(f.keys, *parsed);
}

// Decodes the document's signature as Parse does, but checks the reference's own, made
// over its own signing input.
bool referenceParseAndVerify(const Fixture& f) {
  const nlohmann::ordered_json doc = nlohmann::ordered_json::parse(f.document);
  const Result<Bytes> signature = Base64Decode(doc.at("signature").get<std::string>());
  return signature &&
         keys::Ed25519Verify(f.public_key, AsBytes(referencePayload(doc)), f.reference_signature);
}

void BM_ParseVerify(benchmark::State& state) {
  const Fixture& f = fixture();
  for (auto _ : state) benchmark::DoNotOptimize(parseAndVerify(f));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.document.size()));
  state.counters["doc_bytes"] = static_cast<double>(f.document.size());
}
BENCHMARK(BM_ParseVerify)->Unit(benchmark::kMillisecond)->Repetitions(5);

void BM_ParseVerifyReference(benchmark::State& state) {
  const Fixture& f = fixture();
  for (auto _ : state) benchmark::DoNotOptimize(referenceParseAndVerify(f));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.document.size()));
}
BENCHMARK(BM_ParseVerifyReference)->Unit(benchmark::kMillisecond)->Repetitions(5);

}  // namespace
}  // namespace brisdal

int main(int argc, char** argv) {
  // Repetitions of ours and of the reference take turns, so that a slow spell of the
  // machine hits both alike.
  std::vector<char*> args(argv, argv + argc);
  char interleave[] = "--benchmark_enable_random_interleaving=true";
  args.insert(args.begin() + 1, interleave);
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());

  // Both sides must accept the document, or the timing means nothing.
  if (!brisdal::parseAndVerify(brisdal::fixture()) ||
      !brisdal::referenceParseAndVerify(brisdal::fixture())) {
    std::fprintf(stderr, "catalog bench: the signed document does not verify\n");
    return 1;
  }

  brisdal::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  reporter.PrintRatio("catalog_parse_verify", "BM_ParseVerify", "BM_ParseVerifyReference");
  return 0;
}
