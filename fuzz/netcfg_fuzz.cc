// TYPECONFIG's Decode over any payload a node may send: every input ends in a checked
// configuration or an error, and what it accepts passes its own check again.
#include "check.h"
#include "netcfg/message.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  brisdal::Result<brisdal::netcfg::Message> msg = brisdal::netcfg::Decode(brisdal::ByteView(data, size));
  if (msg) FUZZ_CHECK(!msg->Validate());
  return 0;
}
