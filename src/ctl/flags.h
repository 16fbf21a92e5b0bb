// brisdalctl's option parsing: "--name value" or "--name=value" (one dash works too),
// a boolean option by its name alone. Arguments that are not options are kept in order.
//
// Errors: "unknown option --%s", "option --%s needs a value".
// Thread-safety: pure functions.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace brisdal::ctl {

struct FlagSpec {
  std::string_view name;
  std::string_view value;  // the value's name in the help text; empty for a boolean
  std::string_view help;
};

struct Flags {
  std::map<std::string, std::string, std::less<>> values;  // booleans hold "true"
  std::vector<std::string> args;

  bool Has(std::string_view name) const { return values.find(name) != values.end(); }
  std::string Get(std::string_view name) const {
    auto it = values.find(name);
    return it == values.end() ? std::string() : it->second;
  }
};

Result<Flags> ParseFlags(const std::vector<std::string>& args, const std::vector<FlagSpec>& specs);

// One line per option: "  --name VALUE   help".
std::string FlagsHelp(const std::vector<FlagSpec>& specs);

}  // namespace brisdal::ctl
