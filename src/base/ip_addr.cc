#include "base/ip_addr.h"

#include "base/errorf.h"
#include "base/inet6_text.h"

namespace brisdal {
namespace {

Error parseError(std::string_view text, std::string_view reason, std::string_view at = {}) {
  if (at.empty()) return Errorf("ParseAddr(%q): %s", text, reason);
  return Errorf("ParseAddr(%q) (at %q): %s", text, at, reason);
}

Result<IPAddr> parseIPv4(std::string_view s) {
  uint8_t fields[4] = {};
  int val = 0;
  int pos = 0;
  int digits = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c >= '0' && c <= '9') {
      // A lone "0" is a valid octet, but a digit after it is refused, as in "01".
      if (digits == 1 && val == 0) {
        return Fail(parseError(s, "IPv4 field has octet with leading zero"));
      }
      val = val * 10 + (c - '0');
      ++digits;
      // Checking after each digit keeps val at 2559 or less, so a long run of digits cannot
      // overflow it.
      if (val > 255) return Fail(parseError(s, "IPv4 field has value >255"));
    } else if (c == '.') {
      // Catches a leading, trailing or doubled point. Testing i == 0 first also keeps s[i - 1] in
      // range.
      if (i == 0 || i == s.size() - 1 || s[i - 1] == '.') {
        return Fail(parseError(s, "IPv4 field must have at least one digit", s.substr(i)));
      }
      if (pos == 3) return Fail(parseError(s, "IPv4 address too long"));
      fields[pos++] = static_cast<uint8_t>(val);
      val = 0;
      digits = 0;
    } else {
      return Fail(parseError(s, "unexpected character", s.substr(i)));
    }
  }
  if (pos < 3) return Fail(parseError(s, "IPv4 address too short"));
  // The last octet has no point after it and is still in val. A trailing point was refused above,
  // so it has at least one digit.
  fields[3] = static_cast<uint8_t>(val);
  return IPAddr::V4(fields[0], fields[1], fields[2], fields[3]);
}

Result<IPAddr> parseIPv6(std::string_view s) {
  const std::optional<std::array<uint8_t, 16>> bytes = ParseIPv6Text(std::string(s));
  if (!bytes) return Fail(parseError(s, "unable to parse IP"));
  return IPAddr::V6(*bytes);
}

}  // namespace

IPAddr IPAddr::V4(uint32_t bits) {
  return V4(static_cast<uint8_t>(bits >> 24), static_cast<uint8_t>(bits >> 16),
            static_cast<uint8_t>(bits >> 8), static_cast<uint8_t>(bits));
}

IPAddr IPAddr::V4(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  IPAddr ip;
  ip.family_ = Family::kV4;
  ip.bytes_[0] = a;
  ip.bytes_[1] = b;
  ip.bytes_[2] = c;
  ip.bytes_[3] = d;
  return ip;
}

IPAddr IPAddr::V6(const std::array<uint8_t, 16>& bytes) {
  IPAddr ip;
  ip.family_ = Family::kV6;
  ip.bytes_ = bytes;
  return ip;
}

// The text decides the family by its first point or colon, so "1.2.3.4:5" is read
// (and refused) as IPv4 and "::1.2.3.4" as IPv6.
Result<IPAddr> IPAddr::Parse(std::string_view text) {
  for (char c : text) {
    if (c == '.') return parseIPv4(text);
    if (c == ':') return parseIPv6(text);
    if (c == '%') return Fail(parseError(text, "missing IPv6 address"));
  }
  return Fail(parseError(text, "unable to parse IP"));
}

bool IPAddr::Is4In6() const {
  if (!Is6()) return false;
  for (int i = 0; i < 10; ++i) {
    if (bytes_[i] != 0) return false;
  }
  return bytes_[10] == 0xff && bytes_[11] == 0xff;
}

IPAddr IPAddr::Unmap() const {
  if (!Is4In6()) return *this;
  return V4(bytes_[12], bytes_[13], bytes_[14], bytes_[15]);
}

int IPAddr::ByteLen() const {
  switch (family_) {
    case Family::kV4: return 4;
    case Family::kV6: return 16;
    case Family::kNone: break;
  }
  return 0;
}

uint32_t IPAddr::V4Bits() const {
  if (!Is4()) return 0;
  return uint32_t{bytes_[0]} << 24 | uint32_t{bytes_[1]} << 16 | uint32_t{bytes_[2]} << 8 |
         uint32_t{bytes_[3]};
}

std::string IPAddr::String() const {
  if (Is4()) return Sprintf("%d.%d.%d.%d", bytes_[0], bytes_[1], bytes_[2], bytes_[3]);
  if (!Is6()) return "invalid IP";
  return FormatIPv6Text(bytes_);
}

}  // namespace brisdal
