/*
 * Joins a field map into one message, cleaning the values but not the keys.
 */
#include "diag/fields.h"

#include "diag/sanitize.h"

namespace brisdal::diag {

std::string Fields(const FieldMap& fields) {
  std::string out;
  for (const auto& [key, value] : fields) {  // std::map orders keys bytewise
    // Goes before each pair but the first.
    if (!out.empty()) out += ' ';
    out += key;
    out += '=';
    out += Sanitize(value);
  }
  return out;
}

}  // namespace brisdal::diag
