/*
 * Builds file-system errors that keep the system error number beside their text, so that
 * IsNotExist can test for ENOENT instead of matching words.
 */
#include "base/path_error.h"

#include <cerrno>

#include "base/errno_text.h"

namespace brisdal {

std::string PathError::Text() const { return op_ + " " + path_ + ": " + ErrnoText(errno_); }

Error MakePathError(std::string_view op, std::string_view path, int sys_errno) {
  return MakeError<PathError>(std::string(op), std::string(path), sys_errno);
}

bool IsNotExist(const Error& err) {
  const PathError* pe = As<PathError>(err);
  return pe != nullptr && pe->Errno() == ENOENT;
}

}  // namespace brisdal
