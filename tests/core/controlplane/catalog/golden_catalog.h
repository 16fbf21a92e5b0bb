// A catalog that exercises every rule of the canonical payload, and its payload written
// by hand from those rules. The parse and verify tests reach the same catalog from a
// document in another shape.
#pragma once

#include <cstdint>
#include <limits>
#include <string>

#include "base/time.h"
#include "core/controlplane/model/catalog.h"

namespace brisdal::catalog::testing {

// Returns the bytes 0, 1, ..., n-1; the cast wraps to 0 after 255. Counting(32) is the value
// behind the pin "AAECAwQF...Hh8=" in both texts below, and Counting(5) is the signature
// "AAECAwQ=" of the parse test.
inline Bytes Counting(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; i++) b[i] = static_cast<uint8_t>(i);
  return b;
}

// Builds the catalog whose canonical payload is kGoldenPayload and which kScrambledCatalog spells
// differently, so a change to a value here has to be made in both texts too. Fields that are not
// set keep their zero values on purpose: they show which members the payload writes as zero, as
// null, or not at all.
inline model::Catalog GoldenCatalog() {
  model::Catalog c;
  c.Version = "2025.06";
  c.Locations = {
      {.LocationID = "us-nyc",
       .Country = "United States",
       .CountryCode = "US",
       .City = "New York",
       .DisplayName = "New York",
       .Enabled = true},
      {.LocationID = "de-fra",
       .Country = "Germany",
       .CountryCode = "DE",
       .City = "Frankfurt",
       .DisplayName = "Frankfurt <1>",
       .Enabled = false},
  };
  // Health and LastSeen stay unset here, and the payload still writes them: a health object of
  // zeros and "0001-01-01T00:00:00Z". The unset SPKIPin and ServerName are left out instead.
  model::NodeRegistryEntry n2{.NodeID = "n2",
                              .LocationID = "us-nyc",
                              .Country = "United States",
                              .City = "New York",
                              .DisplayName = "NYC 2",
                              .Status = "online",
                              .Enabled = true,
                              .ProtocolVersion = 1,
                              .ServerVersion = "1.4.0"};
  // Written as "endpoints":[], while n10, which never sets the field, gets "endpoints":null. The
  // two must stay distinct because they give different signed bytes.
  n2.Endpoints.emplace();  // present but empty
  // The node with every optional member filled in. Its ProtocolVersion is the highest that Parse
  // takes; the parse test rejects 65536.
  model::NodeRegistryEntry n1{.NodeID = "n1",
                              .LocationID = "de-fra",
                              .Country = "Germany",
                              .City = "Frankfurt",
                              .DisplayName = "FRA 1",
                              .Status = "online",
                              .Enabled = true,
                              .TestOnly = true,
                              .ProtocolVersion = 65535,
                              .ServerVersion = "1.4.0"};
  // Endpoints are not sorted, unlike nodes and locations: the payload keeps this order. The three
  // entries cover Profiles with values, empty and unset, which become a list, [] and null. Port -1
  // is written as it is, so the encoder does no range check on it.
  n1.Endpoints = std::vector<model::Endpoint>{
      {.Host = "2001:db8::1",
       .Port = 443,
       .Profiles = std::vector<std::string>{"quic-udp-443", "tls-tcp-443"},
       .IPFamily = "ipv6"},
      {.Host = "fra1.example.net", .Port = 8443, .Profiles = std::vector<std::string>{}},
      {.Host = "192.0.2.10", .Port = -1},
  };
  n1.ServerName = "fra1.example.net";
  n1.SPKIPin = Counting(32);
  n1.Capacity = 100;
  // Negative on purpose: the count is signed and has to keep its sign in the payload.
  n1.CurrentSessions = -3;
  // Picks one number for each way of writing a double: 12.0 loses its fraction and becomes 12,
  // 0.0000001 becomes 1e-7 with a one-digit exponent, and 37.25 stays as it is.
  n1.Health = {.Healthy = true,
               .LatencyMs = 12.0,
               .SessionCount = 7,
               .CPUPercent = 0.0000001,
               .MemoryPercent = 37.25};
  // The last two arguments are nanoseconds and the offset from UTC in seconds. Half a second is
  // written ".5" without trailing zeros, and 3 * 3600 gives "+03:00", which stays in the payload
  // as "2030-01-01T03:00:00.5+03:00".
  n1.LastSeen = Time::Date(2030, 1, 1, 3, 0, 0, 500000000, 3 * 3600);
  // Its id tests the sort: as strings the order is n1, n10, n2, where a numeric sort would put n10
  // last. Status keeps its capital letter, and the unset ServerVersion is written as "" although
  // an empty server_name is left out.
  model::NodeRegistryEntry n10{.NodeID = "n10",
                               .LocationID = "de-fra",
                               .Country = "Germany",
                               .City = "Frankfurt",
                               .DisplayName = "FRA 10",
                               .Status = "Offline",
                               .Draining = true,
                               .ProtocolVersion = 2};
  // 9223372036854775807 has more digits than a double can hold, so a reader or writer that passed
  // integers through a double would change the payload.
  n10.Capacity = std::numeric_limits<int64_t>::max();
  n10.Health = {.LatencyMs = 0.5, .CPUPercent = 100};
  // The offset is -(3600 + 2700) = -6300 seconds, written "-01:45". In UTC this is midnight of
  // 2030-01-01, so converting last_seen would change even the year in the payload.
  n10.LastSeen = Time::Date(2029, 12, 31, 22, 15, 0, 0, -(3600 + 45 * 60));
  // The reverse of the payload's order. The verify tests index into this order, which signing and
  // parsing have to keep: they take Nodes[2] to be n1.
  c.Nodes = {n2, n10, n1};
  // 03:00 at +03:00 is midnight UTC, the form the payload uses. n1's LastSeen has the same offset
  // but keeps it, so the two fields show both rules.
  c.IssuedAt = Time::Date(2030, 1, 1, 3, 0, 0, 0, 3 * 3600);
  // 23:59:59 at -07:30 is 07:29:59 UTC on the next day, so the payload's date moves to 2030-07-01.
  // All nine fraction digits have to survive, since the verify tests probe this limit to the
  // nanosecond.
  c.ExpiresAt = Time::Date(2030, 6, 30, 23, 59, 59, 123456789, -(7 * 3600 + 30 * 60));
  return c;
}

// Nodes and locations sorted, the validity times in UTC, last_seen with its offset,
// empty server_name / spki_pin / ip_family left out, [] and null as given.
inline const std::string kGoldenPayload =
    R"({"version":"2025.06","locations":[)"
    R"({"location_id":"de-fra","country":"Germany","country_code":"DE","city":"Frankfurt",)"
    R"("display_name":"Frankfurt \u003c1\u003e","enabled":false},)"
    R"({"location_id":"us-nyc","country":"United States","country_code":"US","city":"New York",)"
    R"("display_name":"New York","enabled":true}],"nodes":[)"
    R"({"node_id":"n1","location_id":"de-fra","country":"Germany","city":"Frankfurt","display_name":"FRA 1",)"
    R"("status":"online","enabled":true,"test_only":true,"draining":false,"protocol_version":65535,)"
    R"("server_version":"1.4.0","endpoints":[)"
    R"({"host":"2001:db8::1","port":443,"profiles":["quic-udp-443","tls-tcp-443"],"ip_family":"ipv6"},)"
    R"({"host":"fra1.example.net","port":8443,"profiles":[]},)"
    R"({"host":"192.0.2.10","port":-1,"profiles":null}],)"
    R"("server_name":"fra1.example.net","spki_pin":"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=",)"
    R"("capacity":100,"current_sessions":-3,)"
    R"("health":{"healthy":true,"latency_ms":12,"session_count":7,"cpu_percent":1e-7,"memory_percent":37.25},)"
    R"("last_seen":"2030-01-01T03:00:00.5+03:00"},)"
    R"({"node_id":"n10","location_id":"de-fra","country":"Germany","city":"Frankfurt","display_name":"FRA 10",)"
    R"("status":"Offline","enabled":false,"test_only":false,"draining":true,"protocol_version":2,)"
    R"("server_version":"","endpoints":null,"capacity":9223372036854775807,"current_sessions":0,)"
    R"("health":{"healthy":false,"latency_ms":0.5,"session_count":0,"cpu_percent":100,"memory_percent":0},)"
    R"("last_seen":"2029-12-31T22:15:00-01:45"},)"
    R"({"node_id":"n2","location_id":"us-nyc","country":"United States","city":"New York","display_name":"NYC 2",)"
    R"("status":"online","enabled":true,"test_only":false,"draining":false,"protocol_version":1,)"
    R"("server_version":"1.4.0","endpoints":[],"capacity":0,"current_sessions":0,)"
    R"("health":{"healthy":false,"latency_ms":0,"session_count":0,"cpu_percent":0,"memory_percent":0},)"
    R"("last_seen":"0001-01-01T00:00:00Z"}],)"
    R"("issued_at":"2030-01-01T00:00:00Z","expires_at":"2030-07-01T07:29:59.123456789Z"})";

// The golden catalog as another signer might have written it: members in other
// orders, keys in other letter cases, unknown keys, a repeated key (the later wins),
// nulls for zero values, a pin with a line break, times in other spellings.
inline const std::string kScrambledCatalog = R"({
  "expires_at": "2030-06-30T23:59:59.123456789-07:30",
  "NODES": [
    {"NODE_ID": "n1", "Location_Id": "de-fra", "country": "Germany", "city": "Frankfurt",
     "display_name": "FRA 1", "status": "online", "enabled": true, "test_only": true,
     "server_version": "1.4.0", "protocol_version": 65535, "extra": {"nested": [1, 2]},
     "endpoints": [
       {"port": 443, "host": "2001:db8::1", "profiles": ["quic-udp-443", "tls-tcp-443"], "ip_family": "ipv6"},
       {"host": "fra1.example.net", "port": 8443, "profiles": []},
       {"host": "192.0.2.10", "port": -1, "profiles": null, "ip_family": null}
     ],
     "server_name": "fra1.example.net",
     "spki_pin": "AAECAwQFBgcICQoLDA0ODxAREhMU\r\nFRYXGBkaGxwdHh8=",
     "current_sessions": -3, "capacity": 100,
     "health": {"memory_percent": 37.25, "Healthy": true, "latency_ms": 12.0, "session_count": 7,
                "cpu_percent": 1e-7},
     "last_seen": "2030-01-01T03:00:00.500+03:00"},
    {"node_id": "n2", "location_id": "us-nyc", "country": "United States", "city": "New York",
     "display_name": "NYC 2", "status": "online", "enabled": true, "protocol_version": 1,
     "server_version": "1.4.0", "endpoints": [], "spki_pin": null, "capacity": null, "last_seen": null},
    {"node_id": "n10", "location_id": "de-fra", "country": "Germany", "city": "Frankfurt",
     "display_name": "FRA 10", "status": "Offline", "enabled": false, "draining": true,
     "protocol_version": 2, "server_version": "", "server_name": "",
     "capacity": 9223372036854775807, "health": {"latency_ms": 0.5, "cpu_percent": 100},
     "last_seen": "2029-12-31T22:15:00-01:45"}
  ],
  "version": "old", "Version": "2025.06",
  "issued_at": "2030-01-01T03:00:00+03:00",
  "locations": [
    {"location_id": "us-nyc", "country": "United States", "country_code": "US", "city": "New York",
     "display_name": "New York", "enabled": true},
    {"LOCATION_ID": "de-fra", "country": "Germany", "country_code": "DE", "city": "Frankfurt",
     "display_name": "Frankfurt \u003c1>", "enabled": false, "unknown": null}
  ]
})";

}  // namespace brisdal::catalog::testing
