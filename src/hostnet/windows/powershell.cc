#include "hostnet/windows/powershell.h"

#include "base/errorf.h"
#include "base/strings.h"

namespace brisdal::hostnet {
namespace {

// The length of the single-quote character at text[i] (1 for ASCII, 3 for the UTF-8 of
// U+2018 to U+201B), or 0 when there is none.
size_t singleQuoteAt(std::string_view text, size_t i) {
  if (text[i] == '\'') return 1;
  if (text.substr(i, 2) == "\xE2\x80" && i + 2 < text.size()) {
    const auto third = static_cast<unsigned char>(text[i + 2]);
    if (third >= 0x98 && third <= 0x9B) return 3;
  }
  return 0;
}

}  // namespace

std::string PowerShellLiteral(std::string_view text) {
  std::string out = "'";
  for (size_t i = 0; i < text.size();) {
    if (const size_t n = singleQuoteAt(text, i); n != 0) {
      const std::string_view quote = text.substr(i, n);
      out.append(quote).append(quote);
      i += n;
    } else {
      out += text[i++];
    }
  }
  return out + "'";
}

std::string PowerShellAliasLiteral(std::string_view alias) {
  std::string pattern;
  for (char c : alias) {
    if (c == '*' || c == '?' || c == '[' || c == ']' || c == '`') pattern += '`';
    pattern += c;
  }
  return PowerShellLiteral(pattern);
}

RunOutput RunPowerShell(const CommandRunner& run, const std::string& script) {
  return run(kPowerShellProgram,
             {"-NoProfile", "-NonInteractive", "-Command", kPowerShellPrologue + script});
}

Error PowerShellError(const std::string& text, const RunOutput& run) {
  return Errorf("%s: %w (%s)", text, ProcessError(run), std::string(TrimSpace(run.Output)));
}

}  // namespace brisdal::hostnet
