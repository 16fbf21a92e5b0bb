// What the network applier may change on a Linux host, read back as text so that a
// test can compare the host before and after: IPv4 routes of every table, IPv4
// addresses, the IPv6 and reverse-path settings of every interface, and resolv.conf
// (content, or link target). IPv6 addresses are left out: the kernel makes link-local
// ones anew when IPv6 comes back on, after a detection delay.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>

#include "base/context.h"
#include "base/run.h"
#include "recoverylog/testing/temp_dir.h"

namespace brisdal::hostnet::testutil {

struct HostSnapshot {
  std::string routes;
  std::string addresses;
  std::string settings;
  std::string resolv_conf;

  friend bool operator==(const HostSnapshot&, const HostSnapshot&) = default;
  friend std::ostream& operator<<(std::ostream& os, const HostSnapshot& s) {
    return os << "\n-- routes\n" << s.routes << "-- addresses\n" << s.addresses
              << "-- settings\n" << s.settings << "-- resolv.conf\n" << s.resolv_conf;
  }
};

inline std::string settingsUnder(const std::string& dir, const std::string& key) {
  std::string text;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::ifstream in(entry.path() / key);
    std::string value;
    in >> value;
    text += entry.path().filename().string() + " " + key + "=" + value + "\n";
  }
  return text;
}

inline std::string commandOutput(const std::vector<std::string>& args) {
  Result<std::string> out = Run(Context(), "ip", args);
  EXPECT_TRUE(out) << out.error().Text();
  return out.value_or("");
}

inline HostSnapshot TakeSnapshot(const std::string& resolv_conf) {
  HostSnapshot s;
  s.routes = commandOutput({"-4", "route", "show", "table", "all"});
  s.addresses = commandOutput({"-4", "-o", "addr", "show"});
  s.settings = settingsUnder("/proc/sys/net/ipv6/conf", "disable_ipv6") +
               settingsUnder("/proc/sys/net/ipv4/conf", "rp_filter");
  s.resolv_conf = std::filesystem::is_symlink(resolv_conf)
                      ? "-> " + std::filesystem::read_symlink(resolv_conf).string()
                      : brisdal::testutil::ReadFile(resolv_conf);
  return s;
}

}  // namespace brisdal::hostnet::testutil
