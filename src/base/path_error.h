// PathError: a failed file-system call on a path, "open /var/lib/x: permission denied",
// carrying the system error number so that callers can test what went wrong.
//
// Thread-safety: immutable once made.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace brisdal {

class PathError final : public ErrorValue {
 public:
  PathError(std::string op, std::string path, int sys_errno)
      : op_(std::move(op)), path_(std::move(path)), errno_(sys_errno) {}
  std::string Text() const override;
  int Errno() const { return errno_; }

 private:
  std::string op_;
  std::string path_;
  int errno_;
};

// "<op> <path>: <system text in lower case>".
Error MakePathError(std::string_view op, std::string_view path, int sys_errno);

// True when err is (or wraps) a PathError for a file or directory that does not exist.
bool IsNotExist(const Error& err);

}  // namespace brisdal
