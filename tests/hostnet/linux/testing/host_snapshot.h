// What the network applier may change on a Linux host, read back as text so that a
// test can compare the host before and after: IPv4 routes of every table, IPv4
// addresses, IPv6 routes and global IPv6 addresses (link-local ones come and go with
// interfaces), the IPv6 and reverse-path settings of every interface, the firewall
// ruleset, and resolv.conf (content, or link target).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>

#include "base/context.h"
#include "base/run.h"
#include "recoverylog/testing/temp_dir.h"

namespace brisdal::hostnet::testutil {

struct HostSnapshot {
  std::string routes;
  std::string addresses;
  std::string settings;
  std::string firewall;
  std::string resolv_conf;

  friend bool operator==(const HostSnapshot&, const HostSnapshot&) = default;
  friend std::ostream& operator<<(std::ostream& os, const HostSnapshot& s) {
    return os << "\n-- routes\n" << s.routes << "-- addresses\n" << s.addresses
              << "-- settings\n" << s.settings << "-- firewall\n" << s.firewall
              << "-- resolv.conf\n" << s.resolv_conf;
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

inline std::string withoutLinkLocal(const std::string& lines) {
  std::istringstream in(lines);
  std::string line, kept;
  while (std::getline(in, line)) {
    if (!line.starts_with("fe80::")) kept += line + "\n";
  }
  return kept;
}

inline HostSnapshot TakeSnapshot(const std::string& resolv_conf) {
  HostSnapshot s;
  s.routes = commandOutput({"-4", "route", "show", "table", "all"}) +
             withoutLinkLocal(commandOutput({"-6", "route", "show"}));
  s.addresses = commandOutput({"-4", "-o", "addr", "show"}) +
                commandOutput({"-6", "-o", "addr", "show", "scope", "global"});
  s.settings = settingsUnder("/proc/sys/net/ipv6/conf", "disable_ipv6") +
               settingsUnder("/proc/sys/net/ipv4/conf", "rp_filter");
  Result<std::string> ruleset = Run(Context(), "nft", {"list", "ruleset"});
  EXPECT_TRUE(ruleset) << ruleset.error().Text();
  s.firewall = ruleset.value_or("");
  s.resolv_conf = std::filesystem::is_symlink(resolv_conf)
                      ? "-> " + std::filesystem::read_symlink(resolv_conf).string()
                      : brisdal::testutil::ReadFile(resolv_conf);
  return s;
}

}  // namespace brisdal::hostnet::testutil
