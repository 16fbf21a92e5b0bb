#include "base/errno_text.h"

#include <cstring>

#include "base/errorf.h"

namespace brisdal {

std::string ErrnoText(int err) {
  const char* desc = strerrordesc_np(err);
  std::string text = desc ? desc : Sprintf("errno %d", err);
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') {
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  }
  return text;
}

}  // namespace brisdal
