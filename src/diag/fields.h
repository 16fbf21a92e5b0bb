// Fields: the key=value message form used by many events ("id=7 type=status").
//
// Thread-safety: a pure function.
#pragma once

#include <map>
#include <string>

namespace brisdal::diag {

using FieldMap = std::map<std::string, std::string>;

// "k1=v1 k2=v2" with keys in ascending byte order and every value passed through
// Sanitize; keys are written as they are. An empty map gives "".
std::string Fields(const FieldMap& fields);

}  // namespace brisdal::diag
