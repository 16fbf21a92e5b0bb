// SysError: a failed system call's error number, as an error value whose text is the
// system's description in lower case ("no such process"), so that callers can test
// which failure it was (SysErrno) and wrap it with their own context.
//
// Thread-safety: immutable once made.
#pragma once

#include <string>

#include "base/error.h"

namespace brisdal::hostnet {

class SysError final : public ErrorValue {
 public:
  explicit SysError(int sys_errno) : errno_(sys_errno) {}
  std::string Text() const override;
  int Errno() const { return errno_; }

 private:
  int errno_;
};

Error MakeSysError(int sys_errno);

// The error number of the first SysError in err's chain; 0 when there is none.
int SysErrno(const Error& err);

}  // namespace brisdal::hostnet
