/*
 * Builds, parses and masks address prefixes. The constructor is the gate: a length that does not
 * fit the address's family leaves the object unset, and Masked, Contains and String test for that
 * first. Parse checks the range itself, so bad text ends in an error and not in an unset prefix.
 */
#include "base/ip_prefix.h"

#include "base/errorf.h"

namespace brisdal {

IPPrefix::IPPrefix(IPAddr addr, int bits) {
  if (!addr.IsValid() || bits < 0 || bits > 8 * addr.ByteLen()) return;
  addr_ = addr;
  bits_ = bits;
}

Result<IPPrefix> IPPrefix::Parse(std::string_view text) {
  // Splits at the last slash; an earlier one stays in the address text and fails there.
  const size_t slash = text.rfind('/');
  if (slash == std::string_view::npos) return Fail(Errorf("ParsePrefix(%q): no '/'", text));
  Result<IPAddr> addr = IPAddr::Parse(text.substr(0, slash));
  if (!addr) return Fail(Errorf("ParsePrefix(%q): %w", text, addr.error()));
  const std::string_view digits = text.substr(slash + 1);
  // Only plain decimal: no sign, no leading zero, at most three digits.
  bool plain = !digits.empty() && digits.size() <= 3 && !(digits.size() > 1 && digits[0] == '0');
  int bits = 0;
  for (char c : digits) {
    plain = plain && c >= '0' && c <= '9';
    bits = bits * 10 + (c - '0');
  }
  if (!plain) return Fail(Errorf("ParsePrefix(%q): bad bits after slash: %q", text, digits));
  if (bits > 8 * addr->ByteLen()) {
    return Fail(Errorf("ParsePrefix(%q): prefix length out of range", text));
  }
  return IPPrefix(*addr, bits);
}

IPPrefix IPPrefix::Masked() const {
  if (!IsValid()) return {};
  std::array<uint8_t, 16> bytes = addr_.Bytes();
  for (int i = 0; i < addr_.ByteLen(); ++i) {
    const int keep = bits_ - 8 * i;  // bits of this byte inside the prefix
    if (keep <= 0) {
      bytes[i] = 0;
    } else if (keep < 8) {
      bytes[i] &= static_cast<uint8_t>(0xff << (8 - keep));
    }
  }
  const IPAddr masked =
      addr_.Is4() ? IPAddr::V4(bytes[0], bytes[1], bytes[2], bytes[3]) : IPAddr::V6(bytes);
  return IPPrefix(masked, bits_);
}

bool IPPrefix::Contains(IPAddr addr) const {
  // An unset addr also has Is4() false, so the family test alone would not tell it from IPv6.
  if (!IsValid() || addr.Is4() != addr_.Is4() || !addr.IsValid()) return false;
  return IPPrefix(addr, bits_).Masked().Addr() == Masked().Addr();
}

std::string IPPrefix::String() const {
  if (!IsValid()) return "invalid Prefix";
  return addr_.String() + "/" + std::to_string(bits_);
}

}  // namespace brisdal
