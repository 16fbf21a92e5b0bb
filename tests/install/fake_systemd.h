// A systemd that lives in memory, driven the way the installer drives systemctl: it
// knows one unit, loaded once its file is in the unit directory and systemd reloaded,
// and plays failures and slow processes on request.
#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "base/errorf.h"
#include "service/linux/unit_control.h"

namespace brisdal::service::testutil {

class FakeSystemd {
 public:
  explicit FakeSystemd(std::string unit_dir) : unit_dir_(std::move(unit_dir)) {}

  // A unit installed and running, as an earlier install leaves it.
  void Preinstall() {
    std::filesystem::create_directories(unit_dir_);
    std::FILE* f = std::fopen((unit_dir_ + "/" + kUnitName).c_str(), "w");
    std::fputs("[Service]\nExecStart=/old/brisdal-service\n", f);
    std::fclose(f);
    loaded = true;
    active = "active";
    pid = 100;
  }

  ServiceTool Tool() {
    return [this](const std::vector<std::string>& args) { return handle(args); };
  }

  bool UnitFilePresent() const { return std::filesystem::exists(unit_dir_ + "/" + kUnitName); }

  // The verbs run, in order ("show" left out: it only asks).
  std::vector<std::string> Changes() {
    std::lock_guard lock(mu_);
    return changes_;
  }

  // What the unit is.
  bool loaded = false;
  std::string active = "inactive";
  int pid = 0;
  std::string user;
  // How it behaves.
  std::map<std::string, int> failures;  // verb -> how many calls fail (-1: all)
  bool activates = true;                // start makes it active
  int pid_lingers = 0;                  // MainPID answers after a stop that still show the process
  bool stops = true;                    // stop makes it inactive

 private:
  ToolResult handle(const std::vector<std::string>& args) {
    std::lock_guard lock(mu_);
    const std::string& verb = args.at(0);
    if (verb == "show") return show(args);
    changes_.push_back(verb);
    if (auto f = failures.find(verb); f != failures.end() && f->second != 0) {
      if (f->second > 0) --f->second;
      return ToolResult{"", Errorf("systemctl %s: exit status 1 (Failed to %s unit)", verb, verb)};
    }
    if (verb == "daemon-reload") loaded = UnitFilePresent();
    if (verb == "start" && activates) {
      active = "active";
      pid = 4242;
    }
    if (verb == "stop" && stops) {
      active = "inactive";
      if (pid_lingers == 0) pid = 0;
    }
    if (verb == "status") return ToolResult{"brisdal.service - Brisdal VPN engine\n     Active: " + active, Error()};
    return ToolResult{"", Error()};
  }

  ToolResult show(const std::vector<std::string>& args) {
    std::string out;
    for (const std::string& arg : args) {
      const std::string prop = arg.rfind("--property=", 0) == 0 ? arg.substr(11) : "";
      if (prop == "Id") out += std::string("Id=") + kUnitName + "\n";
      if (prop == "LoadState") out += "LoadState=" + std::string(loaded ? "loaded" : "not-found") + "\n";
      if (prop == "ActiveState") out += "ActiveState=" + active + "\n";
      if (prop == "User") out += "User=" + user + "\n";
      if (prop == "FragmentPath" && loaded) out += "FragmentPath=" + unit_dir_ + "/" + kUnitName + "\n";
      if (prop == "MainPID") {
        out += "MainPID=" + std::to_string(pid) + "\n";
        if (active == "inactive" && pid != 0 && --pid_lingers <= 0) pid = 0;
      }
    }
    return ToolResult{out, Error()};
  }

  std::mutex mu_;
  std::string unit_dir_;
  std::vector<std::string> changes_;
};

}  // namespace brisdal::service::testutil
