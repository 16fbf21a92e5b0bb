#include "diag/sanitize.h"

#include <re2/re2.h>
#include <re2/set.h>

#include <array>

#include "diag/trim.h"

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

std::string accessTokenPattern() {
  return std::string(R"((?i)\b()") + RE2::QuoteMeta(std::string(kUserAccessTokenPrefix)) + "|" +
         RE2::QuoteMeta(std::string(kNodeAccessTokenPrefix)) +
         R"(|access_ticket\s*[:=]\s*)[A-Za-z0-9._+/=-]{12,})";
}

struct Rules {
  Rules() : any(Rule::options(), RE2::UNANCHORED) {
    for (const Rule& rule : list) any.Add(rule.re.pattern(), nullptr);
    any.Compile();
  }

  std::array<Rule, 5> list = {
      Rule(R"((?s)-----BEGIN [^-]*PRIVATE KEY-----.*?-----END [^-]*PRIVATE KEY-----)",
           "[REDACTED_PRIVATE_KEY]"),
      Rule(R"((?i)(Authorization:\s*Bearer\s+)\S+)", R"(\1[REDACTED])"),
      Rule(accessTokenPattern(), R"(\1[REDACTED])"),
      Rule(R"(\beyJ[A-Za-z0-9_-]+\.[A-Za-z0-9_-]+\.[A-Za-z0-9_-]+\b)", "[REDACTED_JWT]"),
      Rule(R"((?i)\b(seed|secret|private[_-]?key|device_private_key)\s*[:=]\s*[0-9a-f]{16,})",
           R"(\1=[REDACTED])"),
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
