#include "engine/manager/keepalive.h"

#include <cstdint>
#include <string>

#include "base/errorf.h"
#include "diag/log.h"

namespace brisdal::engine {
namespace {

constexpr std::string_view kComponent = "KEEPALIVE";

bool reportsSentOK(uint64_t seq) { return seq <= 3 || seq % 10 == 0; }

}  // namespace

Error runKeepaliveLogged(const Context& ctx, session::Session& s) {
  for (uint64_t seq = 1;; ++seq) {
    auto delay = s.KeepaliveDelay();
    if (!delay) {
      diag::Info(kComponent, "stop", delay.error().Text());
      return delay.error();
    }
    if (Error ended = ctx.WaitFor(*delay)) {
      diag::Info(kComponent, "stop", "context done");
      return ended;
    }
    const std::string seq_text = std::to_string(seq);
    diag::InfoFields(kComponent, "send", {{"seq", seq_text}});
    if (Error err = s.SendPing(ctx)) {
      diag::Warn(kComponent, "failure", Sprintf("seq=%d err=%v", seq, err));
      return err;
    }
    if (reportsSentOK(seq)) diag::InfoFields(kComponent, "sent_ok", {{"seq", seq_text}});
  }
}

}  // namespace brisdal::engine
