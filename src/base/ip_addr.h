// IPAddr: an IPv4 or IPv6 address, or nothing ("unset"), as a small value type.
//
// Parsing is strict: an IPv4 address is four decimal octets of 0 to 255 separated by
// points, without leading zeros, blanks or a zone. An IPv6 text is read in the usual
// colon notation (zones are not supported); an IPv4-mapped IPv6 text such as
// "::ffff:10.0.0.1" stays an IPv6 address (Is4() is false, Unmap() gives the IPv4 one).
//
// Text forms: dotted decimal for IPv4, the canonical compressed form for IPv6, and
// "invalid IP" for an unset address.
//
// Errors: Parse fails with `ParseAddr("<text>"): <reason>`, the reason naming what is
// wrong ("IPv4 field has value >255", "unable to parse IP", ...).
//
// Thread-safety: a plain value.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace brisdal {

class IPAddr {
 public:
  // The unset address.
  IPAddr() = default;

  // The IPv4 address whose 32 bits, most significant first, are bits (10.0.0.1 is
  // 0x0A000001).
  static IPAddr V4(uint32_t bits);
  static IPAddr V4(uint8_t a, uint8_t b, uint8_t c, uint8_t d);
  // The IPv6 address with these 16 bytes in network order.
  static IPAddr V6(const std::array<uint8_t, 16>& bytes);

  static Result<IPAddr> Parse(std::string_view text);

  bool IsValid() const { return family_ != Family::kNone; }
  bool Is4() const { return family_ == Family::kV4; }
  bool Is6() const { return family_ == Family::kV6; }
  // An IPv6 address of the form ::ffff:a.b.c.d.
  bool Is4In6() const;
  // The IPv4 address of an IPv4-mapped IPv6 address; any other address as it is.
  IPAddr Unmap() const;
  // 4 for IPv4, 16 for IPv6, 0 when unset.
  int ByteLen() const;

  // The IPv4 bits (see V4); 0 for any other address.
  uint32_t V4Bits() const;
  // The address bytes in network order: the first ByteLen() are meaningful.
  const std::array<uint8_t, 16>& Bytes() const { return bytes_; }

  std::string String() const;

  friend bool operator==(const IPAddr&, const IPAddr&) = default;

 private:
  enum class Family : uint8_t { kNone, kV4, kV6 };

  Family family_ = Family::kNone;
  std::array<uint8_t, 16> bytes_{};  // IPv4 in the first four bytes
};

}  // namespace brisdal
