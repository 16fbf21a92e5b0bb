// The one command-line string a Windows process is started with, built from an argument
// vector so that the Microsoft C runtime's parser (CommandLineToArgvW's rules, which sc.exe,
// netsh and PowerShell use) gives the child exactly those arguments back: an argument
// with a blank, a tab, a quote or nothing in it is quoted; inside quotes a quote is
// escaped with a backslash and the backslashes before a quote or the closing quote are
// doubled; backslashes elsewhere stand as they are. The program itself (argv[0]) is
// quoted when it holds a blank; a program name cannot hold a quote.
//
// Thread-safety: a pure function.
#pragma once

#include <string>
#include <vector>

namespace brisdal {

std::string QuoteArgument(const std::string& arg);
std::string BuildCommandLine(const std::string& program, const std::vector<std::string>& args);

}  // namespace brisdal
