// UnitControl: the installer's hold on the service's systemd unit. Every question and
// every change goes through systemctl (an injected runner: an argument vector in,
// combined output and error out) and, for what systemctl cannot set, through files in
// the unit directory: the unit file written for the running executable, and two drop-ins
// for the description and the restart policy.
//
// What systemctl prints is read only through a few properties of `systemctl show`:
// LoadState ("not-found": the unit does not exist), ActiveState ("active": running;
// "inactive" or "failed": stopped), MainPID and User (empty or "root": the unit runs
// as root).
//
// Errors: the runner's, and file-system failures as PathError. Thread-safety: none; one
// installer drives it.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "base/error.h"

namespace brisdal::service {

inline constexpr char kUnitName[] = "brisdal.service";

// What one systemctl run printed (standard output and error together) and how it ended.
struct ToolResult {
  std::string Output;
  Error Err;
};
using ServiceTool = std::function<ToolResult(const std::vector<std::string>& args)>;

// systemctl found on the system's path, each run limited to limit.
ServiceTool SystemctlTool(std::chrono::milliseconds limit);

// The unit file for the service at exe: the project's unit with ExecStart pointing at
// it. Errors: a path that a unit file cannot carry as it is.
Result<std::string> UnitFileText(const std::string& exe);

class UnitControl {
 public:
  UnitControl(ServiceTool tool, std::string unit_dir) : tool_(std::move(tool)), unit_dir_(std::move(unit_dir)) {}

  ToolResult Run(const std::vector<std::string>& args) const;

  bool Exists() const;
  bool Active() const;
  bool Stopped() const;  // also when the unit does not exist
  bool Absent() const;
  int MainPID() const;   // 0 when none or unknown
  bool RunsAsRoot() const;
  std::string Describe() const;  // the unit's file, state and account on one line

  // Writes the unit file for exe, reloads systemd and enables the unit.
  ToolResult Install(const std::string& exe) const;
  ToolResult SetDescription(const std::string& text) const;
  ToolResult SetRestartPolicy() const;
  ToolResult Start() const;
  ToolResult Stop() const;
  // Disables the unit, removes its files and reloads systemd.
  ToolResult Remove() const;

  const std::string& UnitPath() const { return unit_path_; }
  std::string DropInPath(const std::string& name) const;

 private:
  std::string show(const std::vector<std::string>& properties) const;
  std::string property(const std::string& name) const;
  ToolResult writeAndReload(const std::string& path, const std::string& text) const;

  ServiceTool tool_;
  std::string unit_dir_;
  std::string unit_path_ = unit_dir_ + "/" + kUnitName;
};

}  // namespace brisdal::service
