#include "hostnet/linux/sys_error.h"

#include <cstring>

#include "base/errorf.h"

namespace brisdal::hostnet {

std::string SysError::Text() const {
  const char* desc = strerrordesc_np(errno_);
  std::string text = desc ? desc : Sprintf("errno %d", errno_);
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') {
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  }
  return text;
}

Error MakeSysError(int sys_errno) { return MakeError<SysError>(sys_errno); }

int SysErrno(const Error& err) {
  const SysError* e = As<SysError>(err);
  return e ? e->Errno() : 0;
}

}  // namespace brisdal::hostnet
