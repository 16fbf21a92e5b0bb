#include "service/linux/unit_control.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <map>
#include <string_view>

#include "base/context.h"
#include "base/errorf.h"
#include "base/owned_fd.h"
#include "base/path_error.h"
#include "base/run.h"
#include "base/strings.h"
#include "service/unit_template.h"

namespace brisdal::service {
namespace {

constexpr std::string_view kTemplateExecStart = "ExecStart=/usr/local/sbin/brisdal-service ";

// A unit file gives meaning to blanks, quotes, backslashes, '%' and '$' in ExecStart;
// a path without them is written as it stands, any other is refused.
bool PlainUnitPath(std::string_view path) {
  for (char c : path) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       std::string_view("/._+-@").find(c) != std::string_view::npos;
    if (!plain) return false;
  }
  return !path.empty() && path.front() == '/';
}

Error WriteFile(const std::string& path, const std::string& text) {
  OwnedFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (fd.Get() < 0) return MakePathError("open", path, errno);
  std::string_view rest = text;
  while (!rest.empty()) {
    const ssize_t n = ::write(fd.Get(), rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return MakePathError("write", path, errno);
    rest.remove_prefix(static_cast<size_t>(n));
  }
  return Error();
}

Error RemoveFile(const std::string& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return MakePathError("remove", path, errno);
  return Error();
}

// "Name=value" lines into a map.
std::map<std::string, std::string> Properties(std::string_view output) {
  std::map<std::string, std::string> props;
  while (!output.empty()) {
    const size_t end = output.find('\n');
    const std::string_view line = TrimSpace(output.substr(0, end));
    output = end == std::string_view::npos ? std::string_view() : output.substr(end + 1);
    const size_t eq = line.find('=');
    if (eq != std::string_view::npos) props[std::string(line.substr(0, eq))] = std::string(line.substr(eq + 1));
  }
  return props;
}

ToolResult Combine(ToolResult first, const ToolResult& second) {
  if (!second.Output.empty()) first.Output += (first.Output.empty() ? "" : "\n") + second.Output;
  if (!first.Err) first.Err = second.Err;
  return first;
}

}  // namespace

ServiceTool SystemctlTool(std::chrono::milliseconds limit) {
  return [limit](const std::vector<std::string>& args) {
    auto [ctx, cancel] = WithTimeout(Background(), limit);
    Result<std::string> out = brisdal::Run(ctx, "systemctl", args);
    cancel();
    // A failed run's output is already quoted in its error.
    if (!out) return ToolResult{"", out.error()};
    return ToolResult{std::string(TrimSpace(*out)), Error()};
  };
}

Result<std::string> UnitFileText(const std::string& exe) {
  if (!PlainUnitPath(exe)) return Fail(Errorf("scm: binPath %q cannot be written into a unit file", exe));
  std::string text = kUnitTemplate;
  const size_t at = text.find(kTemplateExecStart);
  if (at == std::string::npos) return Fail(Errorf("scm: the unit template has no ExecStart line"));
  text.replace(at, kTemplateExecStart.size(), "ExecStart=" + exe + " ");
  return text;
}

std::unique_ptr<ServiceControl> PlatformServiceControl() {
  return std::make_unique<UnitControl>(SystemctlTool(std::chrono::seconds(60)), "/etc/systemd/system");
}

Error UnitControl::CheckExecutable(const std::string& exe) const {
  Result<std::string> text = UnitFileText(exe);
  return text ? Error() : text.error();
}

ToolResult UnitControl::run(const std::vector<std::string>& args) const {
  ToolResult r = tool_(args);
  r.Output = std::string(TrimSpace(r.Output));
  return r;
}

std::string UnitControl::show(const std::vector<std::string>& properties) const {
  std::vector<std::string> args = {"show"};
  for (const std::string& p : properties) args.push_back("--property=" + p);
  args.push_back(kUnitName);
  return run(args).Output;
}

std::string UnitControl::property(const std::string& name) const { return Properties(show({name}))[name]; }

bool UnitControl::Exists() const {
  const std::string load = property("LoadState");
  return !load.empty() && load != "not-found";
}

bool UnitControl::Running() const { return property("ActiveState") == "active"; }

bool UnitControl::Stopped() const {
  auto props = Properties(show({"LoadState", "ActiveState"}));
  const std::string& active = props["ActiveState"];
  return props["LoadState"] == "not-found" || active == "inactive" || active == "failed";
}

bool UnitControl::Absent() const {
  const std::string load = property("LoadState");
  return load.empty() || load == "not-found";
}

static int MainPIDOf(const std::string& text) {
  int pid = 0;
  if (std::sscanf(text.c_str(), "%d", &pid) != 1 || pid < 0) return 0;
  return pid;
}

int UnitControl::ProcessID() const { return MainPIDOf(property("MainPID")); }

bool UnitControl::RunsAsLocalSystem() const {
  ToolResult r = run({"show", "--property=User", kUnitName});
  if (r.Err) return false;
  auto props = Properties(r.Output);
  auto user = props.find("User");
  return user != props.end() && (user->second.empty() || user->second == "root" || user->second == "0");
}

std::string UnitControl::Configuration() const {
  std::string described = show({"Id", "LoadState", "UnitFileState", "FragmentPath", "DropInPaths", "User", "ActiveState", "SubState",
               "Result"});
  std::replace(described.begin(), described.end(), '\n', ' ');
  return described;
}

// The unit's state and the last lines of its journal.
std::string UnitControl::StateReport() const {
  ToolResult status = run({"status", "--no-pager", "--full", "--lines=30", kUnitName});
  return status.Output.empty() && status.Err ? status.Err.Text() : status.Output;
}

std::string UnitControl::dropInPath(const std::string& name) const { return unit_path_ + ".d/" + name; }

ToolResult UnitControl::writeAndReload(const std::string& path, const std::string& text) const {
  if (Error err = WriteFile(path, text)) return ToolResult{"", err};
  return run({"daemon-reload"});
}

ToolResult UnitControl::install(const std::string& exe) const {
  Result<std::string> text = UnitFileText(exe);
  if (!text) return ToolResult{"", text.error()};
  ToolResult r = writeAndReload(unit_path_, *text);
  if (!r.Err) r = Combine(r, run({"enable", kUnitName}));
  // A unit that could not be set up is taken away again rather than left half there.
  if (r.Err) (void)Delete();
  return r;
}

ToolResult UnitControl::SetDescription(const std::string& text) const {
  const std::string dir = unit_path_ + ".d";
  if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) return ToolResult{"", MakePathError("mkdir", dir, errno)};
  return writeAndReload(dropInPath("10-description.conf"), "[Unit]\nDescription=" + text + "\n");
}

// Restart after 5 s, then longer up to 30 s, with no limit on how often: the failure
// count of the service it replaces was reset daily and never gave up.
ToolResult UnitControl::SetFailureActions() const {
  const std::string dir = unit_path_ + ".d";
  if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) return ToolResult{"", MakePathError("mkdir", dir, errno)};
  return writeAndReload(dropInPath("20-restart.conf"),
                        "[Unit]\nStartLimitIntervalSec=0\n\n[Service]\nRestart=on-failure\nRestartSec=5s\n"
                        "RestartSteps=2\nRestartMaxDelaySec=30s\n");
}

ToolResult UnitControl::Start() const { return run({"start", "--no-block", kUnitName}); }

ToolResult UnitControl::Stop() const { return run({"stop", "--no-block", kUnitName}); }

ToolResult UnitControl::Delete() const {
  ToolResult r = run({"disable", kUnitName});
  for (const char* name : {"10-description.conf", "20-restart.conf"}) {
    if (Error err = RemoveFile(dropInPath(name)); err && !r.Err) r.Err = err;
  }
  ::rmdir((unit_path_ + ".d").c_str());
  if (Error err = RemoveFile(unit_path_); err && !r.Err) r.Err = err;
  return Combine(r, run({"daemon-reload"}));
}

}  // namespace brisdal::service
