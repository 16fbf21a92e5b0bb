// What a public listener lets one source make it hold: the clients that have not yet
// proven anything (a transport handshake still running, a session not yet
// authenticated), bounded per source and in all.
//
// A source is an IPv4 address (an IPv4-mapped IPv6 address counts as its IPv4 one), or
// the /64 of an IPv6 address, as one host is usually given a whole /64.
//
// SourceLimit keeps the unfinished clients in the order they came. A newcomer from a
// source that has PerSource of them already is refused: what one source holds cannot
// grow. Otherwise it is admitted, and when the table is full the oldest client is
// evicted to make room, so that clients that stall cannot starve the ones that finish
// fast: a newcomer is refused only for its own source's sake.
//
// Thread-safety: none; the owner locks. Ownership: plain values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>

#include "base/ip_addr.h"

namespace brisdal::transport {

// "10.0.0.5" or "2001:db8:1:2::/64"; "" for an invalid address.
std::string SourceOf(const IPAddr& addr);
// The source of "host:port" ("[v6]:port" too); "" when the host is no IP address.
std::string SourceOfHostPort(std::string_view host_port);

class SourceLimit {
 public:
  using ID = uint64_t;

  struct Admission {
    bool Admitted = false;
    ID Client = 0;                 // the newcomer's, when admitted
    std::optional<ID> Evicted;     // the oldest client, evicted to make room
  };

  SourceLimit(size_t per_source, size_t total) : per_source_(per_source), total_(total) {}

  Admission Admit(const std::string& source);
  // The client finished (either way) or was evicted; unknown ids are ignored.
  void Remove(ID client);

  size_t Size() const { return clients_.size(); }
  size_t Of(const std::string& source) const;

 private:
  const size_t per_source_;
  const size_t total_;
  ID next_ = 0;
  std::map<ID, std::string> clients_;  // oldest first: ids grow
  std::unordered_map<std::string, size_t> per_source_count_;
};

}  // namespace brisdal::transport
