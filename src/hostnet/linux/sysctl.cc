/*
 * Builds the /proc/sys/net path of a per-interface setting, and reads or writes such a file as one
 * decimal integer. The interface name is checked while the path is built; reading and writing open
 * whatever path they are given, so a caller gets its path from the setting functions first.
 */
#include "hostnet/linux/sysctl.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

#include "base/errorf.h"
#include "base/strings.h"
#include "base/path_error.h"

namespace brisdal::hostnet {
namespace {

// IFNAMSIZ is 16 on Linux and counts the terminating NUL, which leaves 15 characters.
constexpr size_t kMaxInterfaceName = 15;

Error checkInterfaceName(std::string_view name) {
  const bool bad = name.empty() || name.size() > kMaxInterfaceName || name == "." ||
                   name == ".." || name.find_first_of("/: \t\n\v\f\r") != std::string_view::npos;
  return bad ? Errorf("hostnet: bad interface name %q", name) : Error();
}

Result<std::string> settingPath(std::string_view family, std::string_view if_name,
                                std::string_view key) {
  if (Error err = checkInterfaceName(if_name)) return Fail(err);
  return Sprintf("/proc/sys/net/%s/conf/%s/%s", family, if_name, key);
}

}  // namespace

Result<std::string> IPv6DisableSetting(std::string_view if_name) {
  return settingPath("ipv6", if_name, "disable_ipv6");
}

Result<std::string> RPFilterSetting(std::string_view if_name) {
  return settingPath("ipv4", if_name, "rp_filter");
}

Result<int> ReadIntSetting(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail(MakePathError("open", path, errno));
  char buf[32];
  const ssize_t n = ::read(fd, buf, sizeof buf);
  // close may change errno, so the read's value is saved before it.
  const int read_errno = errno;
  ::close(fd);
  if (n < 0) return Fail(MakePathError("read", path, read_errno));
  // The kernel ends the value with a line feed, which from_chars would leave unparsed: "1\n"
  // becomes "1".
  const std::string_view text = TrimSpace(std::string_view(buf, static_cast<size_t>(n)));
  int value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The number must fill the whole text: "1x" stops before the end, while empty text or a value
  // outside int sets ec.
  if (ec != std::errc() || end != text.data() + text.size()) {
    return Fail(Errorf("hostnet: bad value %q in %s", text, path));
  }
  return value;
}

Error WriteIntSetting(const std::string& path, int value) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return MakePathError("open", path, errno);
  const std::string text = std::to_string(value) + "\n";
  const ssize_t n = ::write(fd, text.data(), text.size());
  const int write_errno = errno;
  ::close(fd);
  if (n < 0) return MakePathError("write", path, write_errno);
  return Error();
}

}  // namespace brisdal::hostnet
