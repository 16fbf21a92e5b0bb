// H3FrameReader over a peer's control stream fed in two pieces, and SETTINGS read from
// every SETTINGS frame it yields: a frame is never larger than the reader's limit, and
// the pieces give the same frames as the whole.
#include <utility>
#include <vector>

#include "check.h"
#include "core/transport/quic/h3_frame.h"

namespace {

using namespace brisdal;
using namespace brisdal::transport::quic;

std::vector<H3Frame> frames(ByteView first, ByteView second, bool& failed) {
  H3FrameReader reader(kMaxH3ControlFrameSize);
  std::vector<H3Frame> out;
  failed = false;
  for (ByteView piece : {first, second}) {
    reader.Append(piece);
    for (;;) {
      auto frame = reader.Next();
      if (!frame) {
        failed = true;
        return out;
      }
      if (!*frame) break;
      FUZZ_CHECK((*frame)->Payload.size() <= kMaxH3ControlFrameSize);
      if ((*frame)->Type == kH3FrameSettings) (void)SettingsAllowDatagrams((*frame)->Payload);
      out.push_back(std::move(**frame));
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const ByteView input(data, size);
  const size_t cut = size == 0 ? 0 : data[0] % (size + 1);
  bool whole_failed = false, split_failed = false;
  const auto whole = frames(input, ByteView(), whole_failed);
  const auto split = frames(input.first(cut), input.subspan(cut), split_failed);
  FUZZ_CHECK(whole_failed == split_failed);
  FUZZ_CHECK(whole.size() == split.size());
  for (size_t i = 0; i < whole.size(); ++i) {
    FUZZ_CHECK(whole[i].Type == split[i].Type && whole[i].Payload == split[i].Payload);
  }
  return 0;
}
