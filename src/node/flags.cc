/*
 * Parses a subcommand's arguments into a map from flag name to the list of its values. Parse walks
 * the arguments once and stops at the first one it cannot accept; Get and All then look names up
 * without the leading dashes.
 */
#include "node/flags.h"

#include <algorithm>

#include "base/errorf.h"

namespace brisdal::node {

Result<Flags> Flags::Parse(std::span<const std::string> args,
                           std::initializer_list<std::string_view> known) {
  Flags flags;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (!arg.starts_with("--")) return Fail(Errorf("unexpected argument %q", arg));
    // The first "=" splits, so "--name=a=b" has the value "a=b".
    const size_t eq = arg.find('=');
    // For "--out=x", eq is 5 and three characters from position 2 give "out". Without "=", the
    // rest of the argument is the name.
    const std::string name = arg.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
    if (std::find(known.begin(), known.end(), name) == known.end()) {
      return Fail(Errorf("unknown flag --%s", name));
    }
    std::string value;
    // "--name=" gives an empty value here and does not take the next argument.
    if (eq != std::string::npos) {
      value = arg.substr(eq + 1);
    } else if (i + 1 < args.size()) {
      value = args[++i];
    } else {
      return Fail(Errorf("flag --%s needs a value", name));
    }
    flags.values_[name].push_back(std::move(value));
  }
  return flags;
}

std::string Flags::Get(std::string_view name) const {
  auto it = values_.find(name);
  // A list is created only by the push_back in Parse, so one that is found has a last element.
  return it == values_.end() ? std::string() : it->second.back();
}

std::vector<std::string> Flags::All(std::string_view name) const {
  auto it = values_.find(name);
  return it == values_.end() ? std::vector<std::string>() : it->second;
}

}  // namespace brisdal::node
