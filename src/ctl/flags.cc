/*
 * Sorts arguments into options and plain arguments in one pass over a table of specs, and prints
 * the same table as help text. In both, a spec with an empty value is a boolean.
 */
#include "ctl/flags.h"

#include <algorithm>

#include "base/errorf.h"

namespace brisdal::ctl {

Result<Flags> ParseFlags(const std::vector<std::string>& args, const std::vector<FlagSpec>& specs) {
  Flags flags;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    // A lone "-" is too short to be an option and stays a plain argument.
    if (arg.size() < 2 || arg[0] != '-') {
      flags.args.push_back(args[i]);
      continue;
    }
    arg.remove_prefix(arg[1] == '-' ? 2 : 1);
    std::string name(arg.substr(0, arg.find('=')));
    const auto spec = std::find_if(specs.begin(), specs.end(), [&](const FlagSpec& s) { return s.name == name; });
    if (spec == specs.end()) return Fail(Errorf("unknown option --%s", name));
    // Checked before the spec's kind, so "--name=" gives an empty value instead of taking the next
    // argument.
    if (const size_t eq = arg.find('='); eq != std::string_view::npos) {
      flags.values[name] = std::string(arg.substr(eq + 1));
    } else if (spec->value.empty()) {
      flags.values[name] = "true";
    } else if (i + 1 < args.size()) {
      // The next argument is taken even if it starts with a dash; ++i keeps it from being parsed
      // again.
      flags.values[name] = args[++i];
    } else {
      return Fail(Errorf("option --%s needs a value", name));
    }
  }
  return flags;
}

std::string FlagsHelp(const std::vector<FlagSpec>& specs) {
  std::string out;
  for (const FlagSpec& s : specs) {
    std::string left = "  --" + std::string(s.name);
    if (!s.value.empty()) left += " " + std::string(s.value);
    // Help texts start at column 28 when they can: 13 characters are padded to 28, but 30 grow to
    // 32, so two blanks always remain.
    left.resize(std::max<size_t>(left.size() + 2, 28), ' ');
    out += left + std::string(s.help) + "\n";
  }
  return out;
}

}  // namespace brisdal::ctl
