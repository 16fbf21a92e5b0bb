// catalog Parse over any document (the catalog is read before its signature is
// checked): every input ends in a catalog or an error.
#include "check.h"
#include "core/controlplane/catalog/parse.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)brisdal::catalog::Parse(brisdal::ByteView(data, size));
  return 0;
}
