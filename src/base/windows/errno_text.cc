#include "base/errno_text.h"

#include <string.h>

#include <string_view>

#include "base/errorf.h"

namespace brisdal {

std::string ErrnoText(int err) {
  // The C runtime's table; it answers "Unknown error" for a number it does not know.
  char desc[128] = {};
  std::string text = ::strerror_s(desc, sizeof desc, err) == 0 && std::string_view(desc) != "Unknown error"
                         ? std::string(desc)
                         : Sprintf("errno %d", err);
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') {
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  }
  return text;
}

}  // namespace brisdal
