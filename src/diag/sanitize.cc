#include "diag/sanitize.h"

#include <re2/re2.h>
#include <re2/set.h>

#include <array>

#include "base/strings.h"

namespace brisdal::diag {
namespace {

struct Rule {
  Rule(const std::string& pattern, std::string replacement)
      : re(pattern, options()), rewrite(std::move(replacement)) {}

  // Latin-1 makes RE2 match bytes: in UTF-8 mode it cannot step over an invalid byte,
  // so "\S+" or ".*?" would stop there and leave the rest of a secret in clear.
  static RE2::Options options() {
    RE2::Options o;
    o.set_encoding(RE2::Options::EncodingLatin1);
    return o;
  }

  RE2 re;
  std::string rewrite;  // RE2's form: \1 for the first group
};

// A keyword of the rules, matched without regard to case. Unicode case folding maps two
// non-ASCII letters to ASCII ones (U+017F long s to s, U+212A Kelvin sign to k), so a key
// spelled with them reads the same to a case-insensitive consumer and must be caught too.
std::string keyword(std::string_view word) {
  std::string out;
  for (const char c : word) {
    if (c == 's' || c == 'S') {
      out += "(?:s|\\xC5\\xBF)";
    } else if (c == 'k' || c == 'K') {
      out += "(?:k|\\xE2\\x84\\xAA)";
    } else {
      out += RE2::QuoteMeta(std::string(1, c));
    }
  }
  return out;
}

// What may stand between a key and its value: white space, ":" or "=", and the quotes of
// a JSON member ("access_ticket":"...").
constexpr char kSeparator[] = R"(["']?\s*[:=]\s*["']?)";

std::string privateKeyBlockPattern() {
  // A block cut off before its end marker (a truncated message) goes to the end.
  return R"((?s)-----BEGIN [^-]*PRIVATE KEY-----(?:.*?-----END [^-]*PRIVATE KEY-----|.*))";
}

// Where a key may begin: the start of the text or after a character that is no ASCII
// word character. Written as group 1 (kept by the replacement) rather than \b, which
// does not hold before a key that begins with a non-ASCII letter.
constexpr char kKeyStart[] = R"((^|[^A-Za-z0-9_]))";

std::string accessTokenPattern() {
  return std::string("(?i)") + kKeyStart + "(" + keyword(kUserAccessTokenPrefix) + "|" +
         keyword(kNodeAccessTokenPrefix) + "|" + keyword("access_ticket") + kSeparator +
         R"()[A-Za-z0-9._+/=-]{12,})";
}

std::string secretPattern() {
  // Compound keys (client_secret, wallet-seed) count; the value may be hex or Base64.
  return std::string("(?i)") + kKeyStart + "((?:[a-z0-9]+[_-])*(?:" + keyword("seed") + "|" +
         keyword("secret") + "|" + keyword("private") + "[_-]?" + keyword("key") + "))" +
         kSeparator + R"([0-9a-z+/=_-]{16,})";
}

struct Rules {
  Rules() : any(Rule::options(), RE2::UNANCHORED) {
    for (const Rule& rule : list) any.Add(rule.re.pattern(), nullptr);
    any.Compile();
  }

  std::array<Rule, 5> list = {
      Rule(privateKeyBlockPattern(), "[REDACTED_PRIVATE_KEY]"),
      Rule(R"((?i)(Authorization:\s*Bearer\s+)\S+)", R"(\1[REDACTED])"),
      Rule(accessTokenPattern(), R"(\1\2[REDACTED])"),
      Rule(R"(\beyJ[A-Za-z0-9_-]+\.[A-Za-z0-9_-]+\.[A-Za-z0-9_-]+\b)", "[REDACTED_JWT]"),
      Rule(secretPattern(), R"(\1\2=[REDACTED])"),
  };
  // Matches where any rule does. Most texts hold no secret, and one pass of the set
  // costs far less than trying each rule; when no rule matches the original text, none
  // rewrites it, so none can match later either.
  RE2::Set any;
};

const Rules& rules() {
  static const Rules kRules;
  return kRules;
}

// False only when the set has proved that no rule matches; a set that could not decide
// (out of memory) sends the text through every rule.
bool mayMatch(const RE2::Set& any, std::string_view text) {
  RE2::Set::ErrorInfo info{RE2::Set::kNoError};
  return any.Match(re2::StringPiece(text.data(), text.size()), nullptr, &info) ||
         info.kind != RE2::Set::kNoError;
}

}  // namespace

std::string Sanitize(std::string_view text) {
  if (text.empty()) return {};
  std::string out(text);
  const Rules& r = rules();
  if (mayMatch(r.any, out)) {
    for (const Rule& rule : r.list) RE2::GlobalReplace(&out, rule.re, rule.rewrite);
  }
  if (out.size() > kMaxSanitizedBytes) {
    out.resize(kMaxSanitizedBytes);
    out += kTruncatedMarker;
  }
  return std::string(TrimSpace(out));
}

}  // namespace brisdal::diag
