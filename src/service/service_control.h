// ServiceControl: the installer's hold on the registered service, through the platform's
// service tool (sc.exe on Windows, systemctl and the unit directory on Linux). Each
// question is one look, which the installer repeats while it waits; each change is one
// step of the installation, reported as the tool's output and error.
//
// Errors: the tool's, whose text quotes its output (Output then holds what else there is
// to say, often nothing). Thread-safety: none; one installer drives it.
#pragma once

#include <memory>
#include <string>

#include "base/error.h"

namespace brisdal::service {

// What one run of the service tool printed (trimmed) and how it ended.
struct ToolResult {
  std::string Output;
  Error Err;
};

class ServiceControl {
 public:
  virtual ~ServiceControl() = default;

  // The service's name, as error texts give it.
  virtual std::string Name() const = 0;
  // Refuses an executable path the registration cannot carry as it stands.
  virtual Error CheckExecutable(const std::string& exe) const = 0;

  virtual bool Exists() const = 0;
  virtual bool Running() const = 0;
  virtual bool Stopped() const = 0;          // also when the service does not exist
  virtual bool Absent() const = 0;           // while waiting for a deleted service to go
  virtual bool SurelyAbsent() const = 0;     // the last look once that wait ran out
  virtual int ProcessID() const = 0;         // 0 when none or unknown
  virtual bool RunsAsLocalSystem() const = 0;  // false when the tool cannot tell
  virtual std::string Configuration() const = 0;  // the registration, on one line
  virtual std::string StateReport() const = 0;    // the state, for a failure's detail

  // Registers the service for exe to start with the system, under the system account.
  virtual ToolResult Create(const std::string& exe) const = 0;
  // Points the existing registration at exe, with the same settings as Create.
  virtual ToolResult Reconfigure(const std::string& exe) const = 0;
  virtual ToolResult SetDescription(const std::string& text) const = 0;
  // Restart after 5 s, 10 s, then 30 s; the failure count starts again after a day.
  virtual ToolResult SetFailureActions() const = 0;
  virtual ToolResult Start() const = 0;  // does not wait for the service to run
  virtual ToolResult Stop() const = 0;   // does not wait for it to stop
  virtual ToolResult Delete() const = 0;
};

// The platform's: sc.exe from the system directory, or systemctl with the unit in
// /etc/systemd/system.
std::unique_ptr<ServiceControl> PlatformServiceControl();

}  // namespace brisdal::service
