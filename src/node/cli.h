// The brisdal-node command line: its subcommands (the node, the tools of tools.h),
// their flags, and Usage(), which describes each. "brisdal-node <command> --help"
// prints that command's help alone.
//
// Exit statuses: 0 success, 1 the command failed (its error on standard error),
// 2 a command-line error (one line naming the bad command, flag or value).
// Thread-safety: Main runs once per process.
#pragma once

#include <string>
#include <vector>

namespace brisdal::node {

// args: the arguments after the program name.
int Main(const std::vector<std::string>& args);

std::string Usage();

}  // namespace brisdal::node
