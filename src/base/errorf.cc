/*
 * Expands a format string in one pass from left to right, taking the arguments in order. FormatGo
 * copies plain text, has ParseDirective read flags, width and verb, and passes these with the next
 * argument to FormatOne, which picks the text by verb and argument kind and pads it. A verb that
 * does not suit its argument is no failure: it leaves a "%!" marker in the output. QuoteGo serves
 * %q and can also be called on its own.
 */
#include "base/errorf.h"

#include <charconv>
#include <cstdio>

#include "base/utf8.h"

namespace brisdal {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

struct Directive {
  bool left = false;
  bool zero = false;
  int width = 0;
  char verb = 0;
};

// Width is measured by Utf8Length and not in bytes, and longer text is not cut. The '-' flag wins
// over '0', and zeros go after a minus sign: -5 with "%04d" becomes "-005".
std::string Pad(std::string s, const Directive& directive, bool numeric) {
  const auto len = static_cast<int>(Utf8Length(s));
  if (len >= directive.width) return s;
  const size_t fill = static_cast<size_t>(directive.width - len);
  if (directive.left) return s + std::string(fill, ' ');
  if (directive.zero && numeric) {
    const size_t sign = (!s.empty() && s[0] == '-') ? 1 : 0;
    return s.insert(sign, fill, '0');
  }
  return std::string(fill, ' ') + s;
}

std::string HexOfUnsigned(uint64_t v) {
  // A 64-bit value has at most 16 hex digits, so to_chars cannot run out of room.
  char buf[17];
  auto r = std::to_chars(buf, buf + sizeof buf, v, 16);
  return std::string(buf, r.ptr);
}

std::string HexOfBytes(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    out += kHexDigits[c >> 4];
    out += kHexDigits[c & 15];
  }
  return out;
}

// Go's %v of a float64: %g with the shortest representation, exponent when the
// decimal exponent is below -4 or at least 21.
std::string FloatText(double f) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::scientific);
  std::string sci(buf, r.ptr);
  const size_t e = sci.find('e');
  // The exponent is read back from the scientific form to choose the layout: 1e21 stays "1e+21",
  // 1e20 is written out in full, and 0.00001 becomes "1e-05", with at least two exponent digits.
  const int exp = std::stoi(sci.substr(e + 1));
  if (exp < -4 || exp >= 21) {
    std::string mant = sci.substr(0, e);
    const char sign = exp < 0 ? '-' : '+';
    const int a = exp < 0 ? -exp : exp;
    return mant + "e" + sign + (a < 10 ? "0" : "") + std::to_string(a);
  }
  r = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

std::string DefaultText(const FmtArg& a) {
  switch (a.kind) {
    case FmtArg::Kind::kSigned: return std::to_string(a.i);
    case FmtArg::Kind::kUnsigned: return std::to_string(a.u);
    case FmtArg::Kind::kFloat: return FloatText(a.f);
    case FmtArg::Kind::kBool: return a.b ? "true" : "false";
    case FmtArg::Kind::kText: return a.text;
    case FmtArg::Kind::kBytes: {
      std::string out = "[";
      for (size_t i = 0; i < a.text.size(); ++i) {
        if (i) out += ' ';
        out += std::to_string(static_cast<unsigned char>(a.text[i]));
      }
      return out + "]";
    }
    case FmtArg::Kind::kError: return a.err ? a.err.Text() : "<nil>";
    case FmtArg::Kind::kList: {
      std::string out = "[";
      for (size_t i = 0; i < a.list.size(); ++i) {
        if (i) out += ' ';
        out += a.list[i];
      }
      return out + "]";
    }
  }
  return {};
}

// The value is still shown, so the text "hi" given to %d prints "%!d(hi)".
std::string BadVerb(char verb, const FmtArg& a) { return std::string("%!") + verb + "(" + DefaultText(a) + ")"; }

std::string FormatOne(const Directive& directive, const FmtArg& a, std::vector<Error>* causes) {
  const bool integer = a.kind == FmtArg::Kind::kSigned || a.kind == FmtArg::Kind::kUnsigned;
  switch (directive.verb) {
    case 'v':
    case 's':
      if (directive.verb == 's' && (integer || a.kind == FmtArg::Kind::kBool)) return BadVerb('s', a);
      // Only integers are zero-padded here; a float or text with the '0' flag is filled with
      // spaces.
      return Pad(DefaultText(a), directive, integer);
    case 'd':
      if (!integer) return BadVerb('d', a);
      return Pad(DefaultText(a), directive, true);
    case 'x':
      if (a.kind == FmtArg::Kind::kUnsigned) return Pad(HexOfUnsigned(a.u), directive, true);
      if (a.kind == FmtArg::Kind::kSigned) {
        // Negating as unsigned also works for the smallest int64_t, whose magnitude has no signed
        // form. -255 prints "-ff".
        const uint64_t mag = a.i < 0 ? 0 - static_cast<uint64_t>(a.i) : static_cast<uint64_t>(a.i);
        return Pad((a.i < 0 ? "-" : "") + HexOfUnsigned(mag), directive, true);
      }
      if (a.kind == FmtArg::Kind::kText || a.kind == FmtArg::Kind::kBytes) return Pad(HexOfBytes(a.text), directive, false);
      return BadVerb('x', a);
    case 'q':
      if (a.kind == FmtArg::Kind::kText || a.kind == FmtArg::Kind::kBytes) return Pad(QuoteGo(a.text), directive, false);
      if (a.kind == FmtArg::Kind::kError && a.err) return Pad(QuoteGo(a.err.Text()), directive, false);
      return BadVerb('q', a);
    case 'w':
      if (a.kind != FmtArg::Kind::kError) return BadVerb('w', a);
      // An empty error prints "<nil>" and is not recorded, so the list of causes holds only real
      // errors.
      if (causes != nullptr && a.err) causes->push_back(a.err);
      return Pad(DefaultText(a), directive, false);
    default:
      return BadVerb(directive.verb, a);
  }
}

// Reads flags, width and verb after a '%' at format[i]; returns the index past the verb.
size_t ParseDirective(std::string_view format, size_t i, Directive* directive) {
  // Zeros before the first other digit are taken as flags, so "%05d" has the zero flag and width
  // 5, while in "%10d" the 0 belongs to the width.
  for (; i < format.size() && (format[i] == '-' || format[i] == '0'); ++i) {
    (format[i] == '-' ? directive->left : directive->zero) = true;
  }
  for (; i < format.size() && format[i] >= '0' && format[i] <= '9'; ++i) {
    directive->width = directive->width * 10 + (format[i] - '0');
  }
  // A verb of 0 tells FormatGo that the format ended inside the directive.
  directive->verb = i < format.size() ? format[i] : 0;
  return i + 1;
}

}  // namespace

std::string FormatGo(std::string_view format, std::span<const FmtArg> args, std::vector<Error>* causes) {
  std::string out;
  size_t next = 0;
  for (size_t i = 0; i < format.size();) {
    if (format[i] != '%') {
      out += format[i++];
      continue;
    }
    if (i + 1 < format.size() && format[i + 1] == '%') {
      out += '%';
      i += 2;
      continue;
    }
    Directive directive;
    i = ParseDirective(format, i + 1, &directive);
    if (directive.verb == 0) {
      // Unused arguments are still listed after this: "100%" with the argument 5 gives
      // "100%!(NOVERB)%!(EXTRA 5)".
      out += "%!(NOVERB)";
      break;
    }
    if (next >= args.size()) {
      out += std::string("%!") + directive.verb + "(MISSING)";
      continue;
    }
    out += FormatOne(directive, args[next++], causes);
  }
  if (next < args.size()) {
    out += "%!(EXTRA ";
    for (size_t k = next; k < args.size(); ++k) {
      if (k > next) out += ", ";
      out += DefaultText(args[k]);
    }
    out += ")";
  }
  return out;
}

std::string QuoteGo(std::string_view text) {
  std::string out = "\"";
  size_t i = 0;
  while (i < text.size()) {
    const DecodedRune r = DecodeRune(text.substr(i));
    if (r.invalid) {
      // Only one byte is consumed, so decoding tries again at the very next one and a valid rune
      // after a bad byte is kept.
      const auto c = static_cast<unsigned char>(text[i]);
      out += "\\x";
      out += kHexDigits[c >> 4];
      out += kHexDigits[c & 15];
      i += 1;
      continue;
    }
    const char32_t c = r.rune;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\a': out += "\\a"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\v': out += "\\v"; break;
      default:
        if (IsPrintableRune(c)) {
          out.append(text.substr(i, r.size));
        } else if (c < 0x80) {
          out += "\\x";
          out += kHexDigits[c >> 4];
          out += kHexDigits[c & 15];
        } else {
          char buf[16];
          std::snprintf(buf, sizeof buf, c <= 0xFFFF ? "\\u%04x" : "\\U%08x", static_cast<unsigned>(c));
          out += buf;
        }
    }
    i += r.size;
  }
  return out + "\"";
}

}  // namespace brisdal
