#include "service/command_line.h"

#include <array>
#include <optional>

#include "base/errorf.h"
#include "ipc/control_listener.h"

namespace brisdal::service {
namespace {

// A row sets exactly one of flag and text. ParseCommandLine tests flag and otherwise uses text
// unchecked, so a row with neither would write through a null member pointer.
struct OptionSpec {
  std::string_view name;
  std::string_view help;
  // Rows for string options pass nullptr here to reach text.
  bool Options::*flag = nullptr;        // a boolean option
  std::string Options::*text = nullptr;  // a string option
  std::string_view placeholder = "string";
};

// In alphabetical order of name, the order the usage text lists them in.
const std::array kOptions = {
    OptionSpec{"ca-file", "optional private CA PEM for node TLS (else system trust)", nullptr, &Options::ca_file},
    OptionSpec{"console", "run as console process (named pipe server; for tests)", &Options::console},
    OptionSpec{"finalize-scm", "elevated install: create/configure/start service + pipe ready; rollback on fail",
               &Options::finalize_scm},
    OptionSpec{"finalize-scm-fail-after", "test: create|description|failure|start|ready", nullptr,
               &Options::finalize_scm_fail_after},
    OptionSpec{"gate-crash-after",
               "elevated gate: apply step then exit 99 (bypass|tun_addr|tun_dns|ipv6|default_vpn)", nullptr,
               &Options::gate_crash_after},
    OptionSpec{"gate-full-tunnel", "elevated gate: production 0.0.0.0/1+128.0.0.0/1 on Wintun",
               &Options::gate_full_tunnel},
    OptionSpec{"gate-ipv6", "elevated gate: IPv6 mutate/restore round-trip", &Options::gate_ipv6},
    OptionSpec{"gate-net-tx", "elevated gate: isolated route/DNS transaction", &Options::gate_net_tx},
    OptionSpec{"gate-verify-clean", "elevated gate: RecoverOnStartup + assert no stale gate routes",
               &Options::gate_verify_clean},
    OptionSpec{"gate-wintun", "elevated gate: open/close temporary Wintun adapter", &Options::gate_wintun},
    OptionSpec{"install-sid-from-token", "elevated: install SID from token into protected ProgramData", nullptr,
               &Options::install_sid_from_token},
    OptionSpec{"lock-sid-acl", "elevated: protect Client data dir + authorized-user.sid ACL", &Options::lock_sid_acl},
    OptionSpec{"lockdown", "fail-closed block (default true): from connect until the user disconnects, traffic leaves only through the tunnel; -lockdown=false opts out",
               &Options::lockdown},
    OptionSpec{"pipe", "named pipe path", nullptr, &Options::pipe},
    OptionSpec{"protect-client-data-dir", "elevated: harden ProgramData\\Brisdal\\Client ACL",
               &Options::protect_client_data_dir},
    OptionSpec{"provision-sid", "write authorized interactive user SID for LocalSystem pipe ACL",
               &Options::provision_sid},
    OptionSpec{"sid", "explicit SID for -provision-sid (default: current user)", nullptr, &Options::sid},
    OptionSpec{"uninstall-network-cleanup", "elevated uninstall: recover journal before ProgramData delete",
               &Options::uninstall_network_cleanup},
    OptionSpec{"write-sid-token", "non-elevated: write current user SID to path for installer", nullptr,
               &Options::write_sid_token},
};

// Names match exactly, case included. The pointer leads into the constant table, so it stays
// valid; null means an unknown name.
const OptionSpec* findOption(std::string_view name) {
  for (const OptionSpec& spec : kOptions) {
    if (spec.name == name) return &spec;
  }
  return nullptr;
}

// Other spellings give nullopt, the empty string among them, so "-console=" is an error and not
// false.
std::optional<bool> parseBool(std::string_view s) {
  for (std::string_view t : {"1", "t", "T", "TRUE", "true", "True"}) {
    if (s == t) return true;
  }
  for (std::string_view f : {"0", "f", "F", "FALSE", "false", "False"}) {
    if (s == f) return false;
  }
  return std::nullopt;
}

// Parsing and Usage share this, so the default shown is the one applied.
Options defaults() {
  Options o;
  o.pipe = ipc::kDefaultPipe;
  return o;
}

}  // namespace

ParsedCommandLine ParseCommandLine(const std::vector<std::string>& args) {
  ParsedCommandLine parsed{.outcome = ParsedCommandLine::Outcome::kRun, .options = defaults(), .error = {}};
  // Options stored before the error stay in the result, so a caller has to look at outcome first.
  auto fail = [&parsed](std::string error) {
    parsed.outcome = ParsedCommandLine::Outcome::kError;
    parsed.error = std::move(error);
    return parsed;
  };
  for (size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    // A lone "-" is too short to be an option and ends them as well. Whatever follows the stopping
    // point is neither examined nor reported.
    if (arg.size() < 2 || arg[0] != '-') break;  // the first argument that is not an option
    const size_t dashes = arg[1] == '-' ? 2 : 1;
    if (dashes == 2 && arg.size() == 2) break;  // "--" ends the options
    // One dash or two mean the same: "-pipe" and "--pipe" both give "pipe". "---pipe" leaves
    // "-pipe", which the next line refuses.
    std::string_view name = arg.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') return fail(Sprintf("bad flag syntax: %s", arg));
    // Tells "-pipe=", which gives an empty value, from "-pipe", whose value is the next argument.
    std::optional<std::string_view> value;
    // Only the first "=" splits, so "-pipe=a=b" gives the name "pipe" and the value "a=b".
    if (const size_t eq = name.find('='); eq != std::string_view::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    // Help is handled before the table lookup and so needs no row. An error in an earlier argument
    // still wins.
    if (name == "h" || name == "help") {
      parsed.outcome = ParsedCommandLine::Outcome::kHelp;
      return parsed;
    }
    const OptionSpec* spec = findOption(name);
    if (spec == nullptr) return fail(Sprintf("flag provided but not defined: -%s", name));
    if (spec->flag != nullptr) {
      // A boolean never takes the next argument: "-console false" sets it to true, and parsing
      // then ends at "false". Turning one off needs "-console=false".
      const std::optional<bool> b = value ? parseBool(*value) : std::optional<bool>(true);
      if (!b) return fail(Sprintf("invalid boolean value %q for -%s: parse error", *value, name));
      parsed.options.*(spec->flag) = *b;
      continue;
    }
    if (!value) {
      if (i + 1 == args.size()) return fail(Sprintf("flag needs an argument: -%s", name));
      // The next argument is taken as it stands, even with a leading dash: "-pipe -console" sets
      // pipe to "-console". Advancing i keeps it from being parsed again as an option.
      value = args[++i];
    }
    // A repeated option overwrites the earlier value. The text is copied because value only views
    // the caller's args.
    parsed.options.*(spec->text) = std::string(*value);
  }
  return parsed;
}

std::string Usage(std::string_view program) {
  const Options d = defaults();
  std::string out = Sprintf("Usage of %s:\n", program);
  for (const OptionSpec& spec : kOptions) {
    out += "  -" + std::string(spec.name);
    if (spec.text != nullptr) out += " " + std::string(spec.placeholder);
    out += "\n    \t" + std::string(spec.help);
    // The null test has to come first, since boolean rows have no text member to read. Empty
    // defaults are left out.
    if (spec.text != nullptr && !(d.*(spec.text)).empty()) out += Sprintf(" (default %q)", d.*(spec.text));
    out += "\n";
  }
  return out;
}

}  // namespace brisdal::service
