// brisdalctl's commands. Each returns the process's exit status:
//   0 done; 1 the service reported a failure (a failed connect, an error reply);
//   2 a usage error; 3 the service could not be reached or closed the connection.
// Results go to standard output, one-line errors ("brisdalctl: ...") to standard error.
//
// Thread-safety: one command per process.
#pragma once

#include <string>
#include <vector>

namespace brisdal::ctl {

inline constexpr int kExitOK = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitUnreachable = 3;

// args: everything after the program name.
int Main(const std::vector<std::string>& args);

}  // namespace brisdal::ctl
