// The flags of one brisdal-node subcommand: "--name value" or "--name=value", a flag
// given several times keeping every value in order. There are no positional
// arguments and no flags without a value.
//
// Errors: "unknown flag --%s", "flag --%s needs a value", "unexpected argument %q".
// Thread-safety: a plain value.
#pragma once

#include <initializer_list>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace brisdal::node {

class Flags {
 public:
  static Result<Flags> Parse(std::span<const std::string> args,
                             std::initializer_list<std::string_view> known);

  // The last value given, or "".
  std::string Get(std::string_view name) const;
  std::vector<std::string> All(std::string_view name) const;

 private:
  std::map<std::string, std::vector<std::string>, std::less<>> values_;
};

}  // namespace brisdal::node
