/*
 * Creates, renders and recognises file-system errors that carry an operation, a path and an errno
 * value.
 */
#include "recoverylog/path_error.h"

#include <cerrno>
#include <cstring>

#include "base/errorf.h"

namespace brisdal::recoverylog {

std::string PathError::Text() const {
  // The description is null for an unknown number, which then reads "errno 9999". ENOENT on
  // opening /x reads "open /x: no such file or directory", its first letter lowered.
  const char* desc = strerrordesc_np(errno_);
  std::string text = desc ? desc : Sprintf("errno %d", errno_);
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') {
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  }
  return op_ + " " + path_ + ": " + text;
}

Error MakePathError(std::string_view op, std::string_view path, int sys_errno) {
  return MakeError<PathError>(std::string(op), std::string(path), sys_errno);
}

bool IsNotExist(const Error& err) {
  const PathError* pe = As<PathError>(err);
  return pe != nullptr && pe->Errno() == ENOENT;
}

}  // namespace brisdal::recoverylog
