#include "base/errno_text.h"
#include "base/errorf.h"

namespace brisdal {

Error ErrnoError(std::string_view op, int err) { return Errorf("%s: %s", op, ErrnoText(err)); }

}  // namespace brisdal
