// Per-interface network settings under /proc/sys/net, which shows the settings of the
// network namespace of the process that opens them.
//
// The interface name becomes part of a path, so it is checked first: 1 to 15
// characters, not "." or "..", no '/', ':' or white space (the kernel's own rules).
//
// Errors: "hostnet: bad interface name %q"; file failures as recoverylog's PathError
// (IsNotExist holds when the setting or the interface does not exist);
// "hostnet: bad value %q in %s".
//
// Thread-safety: no state.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace brisdal::hostnet {

// net.ipv6.conf.<name>.disable_ipv6 and net.ipv4.conf.<name>.rp_filter.
Result<std::string> IPv6DisableSetting(std::string_view if_name);
Result<std::string> RPFilterSetting(std::string_view if_name);

Result<int> ReadIntSetting(const std::string& path);
Error WriteIntSetting(const std::string& path, int value);

}  // namespace brisdal::hostnet
