/*
 * Turns values into JSON text by appending to a caller's string. AppendValue walks a Value tree
 * recursively and hands strings and numbers to the other Append functions. AppendFloat takes its
 * digits from std::to_chars and lays them out itself, through AppendPlain when the magnitude calls
 * for no exponent. Indent works apart from these, on finished compact text.
 */
#include "base/json_write.h"

#include <array>
#include <charconv>
#include <cmath>
#include <system_error>

#include "base/utf8.h"

namespace brisdal::json {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

// Bytes that a string cannot take over as they are: controls, the quote, the
// backslash, the three HTML characters, and every non-ASCII byte (checked for
// validity and for U+2028/U+2029).
constexpr std::array<bool, 256> MakeSpecialTable() {
  std::array<bool, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = true;
  for (int c = 0x80; c < 0x100; ++c) t[c] = true;
  t['"'] = t['\\'] = t['<'] = t['>'] = t['&'] = true;
  return t;
}
constexpr std::array<bool, 256> kSpecial = MakeSpecialTable();

// Takes four bits at a time from the top: 0x2028 gives 2, 0, 2, 8. Four digits hold 16 bits, so a
// code above 0xFFFF would lose its upper part.
void AppendUnicodeEscape(std::string& out, unsigned code) {
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out.push_back(kHexDigits[(code >> shift) & 0xF]);
}

void AppendAsciiEscape(std::string& out, unsigned char c) {
  switch (c) {
    case '"': out += "\\\""; return;
    case '\\': out += "\\\\"; return;
    case '\b': out += "\\b"; return;
    case '\f': out += "\\f"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    default: AppendUnicodeEscape(out, c);
  }
}

}  // namespace

// Copies runs rather than single bytes: i scans ahead while start marks where the pending run
// begins. For a"b the run a is copied, the quote is escaped, start moves to 2, and the last append
// brings b.
void AppendString(std::string& out, std::string_view s) {
  out.push_back('"');
  size_t start = 0;  // first byte not yet copied
  size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (!kSpecial[c]) {
      ++i;
      continue;
    }
    if (c < 0x80) {
      out.append(s.substr(start, i - start));
      AppendAsciiEscape(out, c);
      start = ++i;
      continue;
    }
    const DecodedRune r = DecodeRune(s.substr(i));
    if (r.invalid || r.rune == 0x2028 || r.rune == 0x2029) {
      out.append(s.substr(start, i - start));
      AppendUnicodeEscape(out, r.invalid ? kReplacementRune : r.rune);
      start = i + r.size;
    }
    // A valid rune that needs no escape moves only i, so it stays in the pending run and is copied
    // unchanged.
    i += r.size;
  }
  out.append(s.substr(start));
  out.push_back('"');
}

void AppendInt(std::string& out, int64_t i) {
  // The longest int64, -9223372036854775808, takes 20 characters, so the buffer has room. to_chars
  // writes no NUL; res.ptr marks the end.
  char buf[24];
  const auto res = std::to_chars(buf, buf + sizeof buf, i);
  out.append(buf, res.ptr);
}

void AppendUint(std::string& out, uint64_t u) {
  char buf[24];
  const auto res = std::to_chars(buf, buf + sizeof buf, u);
  out.append(buf, res.ptr);
}

namespace {

// Lays the shortest digits out without exponent: 12, 0.5, 0.000001, 1e20 as
// "100000000000000000000" (the digits padded with zeros, not the exact binary value).
void AppendPlain(std::string& out, std::string_view digits, int exponent) {
  // exponent is the power of ten of the first digit. With digits 125, exponent -2 gives 0.0125,
  // exponent 4 gives 12500 and exponent 1 gives 12.5.
  const int n = static_cast<int>(digits.size());
  if (exponent < 0) {
    out += "0.";
    out.append(static_cast<size_t>(-exponent - 1), '0');
    out.append(digits);
  } else if (exponent >= n - 1) {
    out.append(digits);
    out.append(static_cast<size_t>(exponent - (n - 1)), '0');
  } else {
    out.append(digits.substr(0, static_cast<size_t>(exponent) + 1));
    out.push_back('.');
    out.append(digits.substr(static_cast<size_t>(exponent) + 1));
  }
}

}  // namespace

bool AppendFloat(std::string& out, double d) {
  if (!std::isfinite(d)) return false;
  // The shortest round-trip digits come from the scientific form ("-1.25e+20");
  // they are then laid out in one of the two forms.
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<size_t>(res.ptr - buf));
  if (sci.front() == '-') {
    out.push_back('-');
    sci.remove_prefix(1);
  }
  const size_t e = sci.find('e');
  const std::string_view mantissa = sci.substr(0, e);
  int exponent = 0;
  // Skips the 'e' and its sign, since from_chars does not accept a plus; the next line puts a
  // minus back.
  std::from_chars(sci.data() + e + 2, sci.data() + sci.size(), exponent);
  if (sci[e + 1] == '-') exponent = -exponent;

  const double magnitude = std::fabs(d);
  // Zero needs its own test, being below 1e-6. Its sign has already been written, so -0.0 comes
  // out as -0.
  if (magnitude == 0 || (magnitude >= 1e-6 && magnitude < 1e21)) {
    std::string digits(mantissa.substr(0, 1));
    if (mantissa.size() > 2) digits.append(mantissa.substr(2));
    AppendPlain(out, digits, exponent);
    return true;
  }
  out.append(mantissa);
  out += exponent < 0 ? "e-" : "e+";
  // Printing the exponent as an integer drops the padding zero that to_chars writes: 1.4e-07
  // becomes 1.4e-7.
  AppendInt(out, exponent < 0 ? -exponent : exponent);
  return true;
}

// On false, out keeps what was already appended: an array of 1 and NaN leaves "[1," behind for the
// caller to deal with.
bool AppendValue(std::string& out, const Value& v) {
  switch (v.kind()) {
    case Value::Kind::kNull: out += "null"; return true;
    case Value::Kind::kBool: out += v.AsBool() ? "true" : "false"; return true;
    case Value::Kind::kString: AppendString(out, v.AsString()); return true;
    case Value::Kind::kNumber:
      if (const auto i = v.AsInt64()) {
        AppendInt(out, *i);
        return true;
      }
      if (const auto u = v.AsUint64()) {
        AppendUint(out, *u);
        return true;
      }
      // Written from the double, not from the text as read: 1e2 comes out as 100.
      return AppendFloat(out, v.AsDouble());
    case Value::Kind::kArray: {
      out.push_back('[');
      for (size_t i = 0; i < v.Items().size(); ++i) {
        if (i > 0) out.push_back(',');
        if (!AppendValue(out, v.Items()[i])) return false;
      }
      out.push_back(']');
      return true;
    }
    case Value::Kind::kObject: {
      out.push_back('{');
      for (size_t i = 0; i < v.Members().size(); ++i) {
        if (i > 0) out.push_back(',');
        AppendString(out, v.Members()[i].key);
        out.push_back(':');
        if (!AppendValue(out, v.Members()[i].value)) return false;
      }
      out.push_back('}');
      return true;
    }
  }
  return false;
}

std::string Indent(std::string_view compact) {
  std::string out;
  out.reserve(compact.size() * 2);
  int depth = 0;
  bool opened = false;  // just after { or [: the line break waits to see if it is empty
  bool in_string = false;
  auto new_line = [&out](int level) {
    out.push_back('\n');
    out.append(static_cast<size_t>(level) * 2, ' ');
  };
  for (size_t i = 0; i < compact.size(); ++i) {
    const char c = compact[i];
    if (in_string) {
      out.push_back(c);
      // The character after a backslash is copied with it, so an escaped quote does not end the
      // string.
      if (c == '\\' && i + 1 < compact.size()) {
        out.push_back(compact[++i]);
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    // depth grows here and not at the bracket, so an empty {} or [] leaves it alone. For {"a":[]}
    // the break before "a" sets depth to 1, [] stays closed up, and the final } brings it back to
    // 0.
    if (opened && c != '}' && c != ']') {
      opened = false;
      new_line(++depth);
    }
    switch (c) {
      case '"': in_string = true; out.push_back(c); break;
      case '{':
      case '[': opened = true; out.push_back(c); break;
      case ',': out.push_back(c); new_line(depth); break;
      case ':': out += ": "; break;
      case '}':
      case ']':
        if (opened) {
          opened = false;
        } else {
          new_line(--depth);
        }
        out.push_back(c);
        break;
      default: out.push_back(c);
    }
  }
  return out;
}

}  // namespace brisdal::json
