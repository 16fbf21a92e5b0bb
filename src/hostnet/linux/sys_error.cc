/*
 * Carries a failed call's errno as an error value and finds it again through wrapping contexts.
 */
#include "hostnet/linux/sys_error.h"

#include "base/errno_text.h"

namespace brisdal::hostnet {

std::string SysError::Text() const { return ErrnoText(errno_); }

Error MakeSysError(int sys_errno) { return MakeError<SysError>(sys_errno); }

int SysErrno(const Error& err) {
  const SysError* e = As<SysError>(err);
  return e ? e->Errno() : 0;
}

}  // namespace brisdal::hostnet
