// brisdal-node: the reference node and its tooling (node/cli.h).
#include <string>
#include <vector>

#include "node/cli.h"

int main(int argc, char** argv) {
  return brisdal::node::Main(std::vector<std::string>(argv + 1, argv + argc));
}
