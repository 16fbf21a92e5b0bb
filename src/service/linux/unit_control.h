// UnitControl: the installer's hold on the service's systemd unit (service_control.h).
// Every question and every change goes through systemctl (an injected runner) and, for
// what systemctl cannot set, through files in the unit directory: the unit file written
// for the running executable, and two drop-ins for the description and the restart
// policy.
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
#include "service/service_control.h"

namespace brisdal::service {

inline constexpr char kUnitName[] = "brisdal.service";

// One systemctl run: an argument vector in, its output (standard output and error
// together) and error out.
using ServiceTool = std::function<ToolResult(const std::vector<std::string>& args)>;

// systemctl found on the system's path, each run limited to limit.
ServiceTool SystemctlTool(std::chrono::milliseconds limit);

// The unit file for the service at exe: the project's unit with ExecStart pointing at
// it. Errors: a path that a unit file cannot carry as it is.
Result<std::string> UnitFileText(const std::string& exe);

class UnitControl final : public ServiceControl {
 public:
  UnitControl(ServiceTool tool, std::string unit_dir) : tool_(std::move(tool)), unit_dir_(std::move(unit_dir)) {}

  std::string Name() const override { return kUnitName; }
  Error CheckExecutable(const std::string& exe) const override;

  bool Exists() const override;
  bool Running() const override;
  bool Stopped() const override;
  bool Absent() const override;
  bool SurelyAbsent() const override { return Absent(); }
  int ProcessID() const override;
  bool RunsAsLocalSystem() const override;  // root: no User=, or User=root
  std::string Configuration() const override;
  std::string StateReport() const override;

  // Create and Reconfigure both write the unit file for exe, reload systemd and enable
  // the unit; a unit that could not be set up is removed again.
  ToolResult Create(const std::string& exe) const override { return install(exe); }
  ToolResult Reconfigure(const std::string& exe) const override { return install(exe); }
  ToolResult SetDescription(const std::string& text) const override;
  ToolResult SetFailureActions() const override;
  ToolResult Start() const override;
  ToolResult Stop() const override;
  // Disables the unit, removes its files and reloads systemd.
  ToolResult Delete() const override;

 private:
  ToolResult run(const std::vector<std::string>& args) const;
  ToolResult install(const std::string& exe) const;
  std::string dropInPath(const std::string& name) const;
  std::string show(const std::vector<std::string>& properties) const;
  std::string property(const std::string& name) const;
  ToolResult writeAndReload(const std::string& path, const std::string& text) const;

  ServiceTool tool_;
  std::string unit_dir_;
  std::string unit_path_ = unit_dir_ + "/" + kUnitName;
};

}  // namespace brisdal::service
