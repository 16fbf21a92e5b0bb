// brisdal-service's command line.
//
// Options are long names after one or two dashes. A string option takes its value after
// "=" or from the next argument; a boolean option is set by its name alone or takes
// true or false after "=" (also 1, 0, t, f, T, F, TRUE, FALSE, True, False). Parsing
// stops at the first argument that is not an option, or after "--". "-h" and "-help"
// ask for the usage text, which lists the options in alphabetical order.
//
// Thread-safety: pure functions.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace brisdal::service {

struct Options {
  std::string ca_file;
  bool console = false;
  bool finalize_scm = false;
  std::string finalize_scm_fail_after;
  std::string gate_crash_after;
  bool gate_full_tunnel = false;
  bool gate_ipv6 = false;
  bool gate_net_tx = false;
  bool gate_verify_clean = false;
  bool gate_wintun = false;
  std::string install_sid_from_token;
  bool lock_sid_acl = false;
  bool lockdown = true;  // the fail-closed block; -lockdown=false opts out
  std::string pipe;  // the control socket; the platform's default unless given
  bool protect_client_data_dir = false;
  bool provision_sid = false;
  std::string sid;
  bool uninstall_network_cleanup = false;
  std::string write_sid_token;
};

struct ParsedCommandLine {
  enum class Outcome { kRun, kHelp, kError };
  Outcome outcome = Outcome::kRun;
  Options options;
  std::string error;  // for kError, one line such as "flag provided but not defined: -x"
};

// args without the program name.
ParsedCommandLine ParseCommandLine(const std::vector<std::string>& args);

// "Usage of <program>:" and one entry per option: on standard output for -help, on
// standard error after a command-line error.
std::string Usage(std::string_view program);

}  // namespace brisdal::service
