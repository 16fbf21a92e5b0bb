// The node's configuration file: every content ends in a decoded file or an error
// (unknown keys, in the file and in "misbehave", refused).
#include <string>

#include "check.h"
#include "node/config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)brisdal::node::DecodeConfigFile(std::string(reinterpret_cast<const char*>(data), size));
  return 0;
}
