#include "service/windows/sc_control.h"

#include <windows.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <sstream>

#include "base/context.h"
#include "base/errorf.h"
#include "base/run.h"
#include "base/strings.h"
#include "base/windows/wide.h"
#include "service/windows/service_names.h"

namespace brisdal::service {
namespace {

constexpr char kNotFoundMarker[] = "1060";  // ERROR_SERVICE_DOES_NOT_EXIST

std::string upper(std::string_view text) {
  std::string up(text);
  std::transform(up.begin(), up.end(), up.begin(), [](unsigned char c) { return std::toupper(c); });
  return up;
}

bool contains(std::string_view text, std::string_view marker) { return text.find(marker) != std::string_view::npos; }

bool describesService(const std::string& output) {
  const std::string up = upper(output);
  return contains(up, "SERVICE_NAME") || contains(up, "STATE");
}

std::string systemDirectory() {
  wchar_t dir[MAX_PATH];
  const UINT n = ::GetSystemDirectoryW(dir, MAX_PATH);
  return n > 0 && n < MAX_PATH ? Narrow(std::wstring_view(dir, n)) : std::string("C:\\Windows\\System32");
}

// The PID line of `sc queryex`: "PID                : 1234".
int pidFrom(const std::string& output) {
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    const std::string up = upper(TrimSpace(line));
    if (up.rfind("PID", 0) != 0) continue;
    std::istringstream fields(up);
    std::vector<std::string> words;
    for (std::string w; fields >> w;) words.push_back(w);
    if (words.size() < 2) continue;
    int pid = 0;
    const std::string& last = words.back();
    const auto [end, ec] = std::from_chars(last.data(), last.data() + last.size(), pid);
    return ec == std::errc() && end == last.data() + last.size() && pid > 0 ? pid : 0;
  }
  return 0;
}

}  // namespace

ScTool SystemScTool(std::chrono::milliseconds limit) {
  const std::string sc = systemDirectory() + "\\sc.exe";
  return [sc, limit](const std::vector<std::string>& args) {
    auto [ctx, cancel] = WithTimeout(Background(), limit);
    RunOutput r = RunKeepingOutput(ctx, sc, args);
    cancel();
    // sc.exe writes to the pipe in the console's (OEM) code page.
    ToolResult result{std::string(TrimSpace(NarrowCodePage(r.Output, ConsoleOutputCodePage()))),
                      Error()};
    // The output is quoted beside the error where it matters; the error is the cause alone.
    if (r.Err) result.Err = r.Err.Causes().empty() ? r.Err : r.Err.Causes().front();
    return result;
  };
}

std::unique_ptr<ServiceControl> PlatformServiceControl() {
  return std::make_unique<ScControl>(SystemScTool(std::chrono::seconds(60)), kServiceName);
}

Error ScControl::CheckExecutable(const std::string& exe) const {
  if (contains(exe, "\"")) return Errorf("scm: binPath %q cannot be quoted for the service", exe);
  return Error();
}

bool ScControl::Exists() const {
  const std::string out = query();
  return !contains(out, kNotFoundMarker) && describesService(out);
}

bool ScControl::Running() const { return contains(upper(query()), "RUNNING"); }

bool ScControl::Stopped() const {
  const std::string out = query();
  return contains(upper(out), "STOPPED") || contains(out, kNotFoundMarker);
}

bool ScControl::Absent() const {
  const std::string out = query();
  return contains(out, kNotFoundMarker) || !describesService(out);
}

bool ScControl::SurelyAbsent() const { return contains(query(), kNotFoundMarker); }

int ScControl::ProcessID() const {
  ToolResult r = run({"queryex", name_});
  return r.Err ? 0 : pidFrom(r.Output);
}

bool ScControl::RunsAsLocalSystem() const {
  ToolResult r = run({"qc", name_});
  if (r.Err) return false;
  const std::string up = upper(r.Output);
  return contains(up, "LOCALSYSTEM") || contains(up, "LOCAL SYSTEM");
}

std::string ScControl::Configuration() const { return run({"qc", name_}).Output; }

std::string ScControl::StateReport() const { return run({"queryex", name_}).Output; }

ToolResult ScControl::registration(const std::string& verb, const std::string& exe) const {
  return run({verb, name_, "binPath=", "\"" + exe + "\"", "start=", "auto", "obj=", "LocalSystem", "DisplayName=",
              kServiceDisplayName});
}

ToolResult ScControl::Create(const std::string& exe) const { return registration("create", exe); }

ToolResult ScControl::Reconfigure(const std::string& exe) const { return registration("config", exe); }

ToolResult ScControl::SetDescription(const std::string& text) const { return run({"description", name_, text}); }

ToolResult ScControl::SetFailureActions() const {
  return run({"failure", name_, "reset=", "86400", "actions=", "restart/5000/restart/10000/restart/30000"});
}

ToolResult ScControl::Start() const { return run({"start", name_}); }

ToolResult ScControl::Stop() const { return run({"stop", name_}); }

ToolResult ScControl::Delete() const { return run({"delete", name_}); }

}  // namespace brisdal::service
