// ScControl: the installer's hold on the Windows service (service_control.h) through
// sc.exe. Every question and change is one sc.exe run with its arguments as separate
// items; only its combined output and exit status are read back, through a few markers:
//   - "1060" (the service does not exist) anywhere in the output;
//   - "SERVICE_NAME" or "STATE" (upper-cased output): `sc query` describes a service;
//   - the state wanted, "RUNNING" or "STOPPED", in `sc query`'s output;
//   - the first line of `sc queryex` that begins with "PID": its last field;
//   - "LOCALSYSTEM" or "LOCAL SYSTEM" in `sc qc`'s output.
// A question whose run fails is answered from its output all the same (a service that
// does not exist is reported with a failing status), except the PID and the account,
// which are then unknown (0, false).
//
// Errors: the tool's (exit status, time limit, sc.exe missing); Output holds the output.
// Thread-safety: none; one installer drives it.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "service/service_control.h"

namespace brisdal::service {

// One sc.exe run: the arguments in, the trimmed output (also of a failed run) and the
// failure's cause out.
using ScTool = std::function<ToolResult(const std::vector<std::string>& args)>;

// sc.exe from the system directory (never from PATH), each run limited to limit; its
// output, written in the console's OEM code page, read as such.
ScTool SystemScTool(std::chrono::milliseconds limit);

class ScControl final : public ServiceControl {
 public:
  ScControl(ScTool tool, std::string name) : tool_(std::move(tool)), name_(std::move(name)) {}

  std::string Name() const override { return name_; }
  // binPath= carries the path in double quotes: a path with a quote of its own could
  // end them early and add arguments, and is refused.
  Error CheckExecutable(const std::string& exe) const override;

  bool Exists() const override;
  bool Running() const override;
  bool Stopped() const override;
  bool Absent() const override;
  bool SurelyAbsent() const override;  // by "1060" alone
  int ProcessID() const override;
  bool RunsAsLocalSystem() const override;
  std::string Configuration() const override;  // `sc qc`
  std::string StateReport() const override;    // `sc queryex`

  ToolResult Create(const std::string& exe) const override;
  ToolResult Reconfigure(const std::string& exe) const override;
  ToolResult SetDescription(const std::string& text) const override;
  ToolResult SetFailureActions() const override;
  ToolResult Start() const override;
  ToolResult Stop() const override;
  ToolResult Delete() const override;

 private:
  ToolResult run(const std::vector<std::string>& args) const { return tool_(args); }
  std::string query() const { return run({"query", name_}).Output; }
  // create and config take the same settings.
  ToolResult registration(const std::string& verb, const std::string& exe) const;

  ScTool tool_;
  std::string name_;
};

}  // namespace brisdal::service
