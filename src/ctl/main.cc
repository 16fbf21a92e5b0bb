// brisdalctl: drives the Brisdal service over its control channel.

#include <string>
#include <vector>

#include "ctl/commands.h"

int main(int argc, char** argv) { return brisdal::ctl::Main(std::vector<std::string>(argv + 1, argv + argc)); }
