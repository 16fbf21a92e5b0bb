// The node's key files, which an operator copies between machines: every content ends
// in a key of the right length or an error.
#include <cstdlib>
#include <fstream>
#include <string>

#include "check.h"
#include "node/key_file.h"

namespace {

const std::string& keyPath() {
  static const std::string path = [] {
    char dir[] = "/tmp/brisdal-fuzz-key-XXXXXX";
    FUZZ_CHECK(::mkdtemp(dir) != nullptr);
    return std::string(dir) + "/node.key";
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  {
    std::ofstream out(keyPath(), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  brisdal::Result<brisdal::Bytes> private_key = brisdal::node::ReadPrivateKey(keyPath());
  if (private_key) FUZZ_CHECK(private_key->size() == 64);
  (void)brisdal::node::ReadPublicKey(keyPath());
  return 0;
}
