// IPPrefix: an IP address with a prefix length, "10.77.0.2/24", or nothing ("unset").
//
// The address is kept as given, not masked: 10.77.0.2/24 stays 10.77.0.2/24 (a tunnel
// address carries its host part), and Masked() gives the network 10.77.0.0/24.
//
// Errors: Parse fails with `ParsePrefix("<text>"): <reason>` ("no '/'", "bad bits after
// slash: \"x\"", "prefix length out of range", or the address's parse error).
//
// Thread-safety: a plain value.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/ip_addr.h"

namespace brisdal {

class IPPrefix {
 public:
  // The unset prefix.
  IPPrefix() = default;
  // addr with bits; unset when addr is unset or bits lies outside 0..(8 * ByteLen()).
  IPPrefix(IPAddr addr, int bits);

  static Result<IPPrefix> Parse(std::string_view text);

  bool IsValid() const { return addr_.IsValid(); }
  IPAddr Addr() const { return addr_; }
  // The prefix length; -1 when unset.
  int Bits() const { return addr_.IsValid() ? bits_ : -1; }
  // The prefix with the host bits cleared.
  IPPrefix Masked() const;
  // True when addr has the prefix's family and lies inside it.
  bool Contains(IPAddr addr) const;

  // "10.77.0.2/24"; "invalid Prefix" when unset.
  std::string String() const;

  friend bool operator==(const IPPrefix&, const IPPrefix&) = default;

 private:
  IPAddr addr_;
  int bits_ = 0;
};

}  // namespace brisdal
