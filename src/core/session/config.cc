#include "core/session/config.h"

#include "core/transport/no_answer_limit.h"

namespace brisdal::session {

using std::chrono::minutes;
using std::chrono::seconds;

Config DefaultConfig() {
  Config cfg;
  cfg.RekeyInterval = minutes(30);
  cfg.RekeyPacketCount = 1'000'000;
  cfg.RekeyByteCount = 1ull << 30;
  cfg.RekeyFloor = seconds(1);
  cfg.ReplayWindow = 1024;
  cfg.PaddingPolicy = DefaultPaddingPolicy();
  cfg.MTU = 1280;
  cfg.KeepaliveInterval = seconds(25);
  cfg.KeepaliveJitter = seconds(5);
  cfg.PreviousEpochGrace = seconds(60);
  cfg.HandshakeTimeout = seconds(30);
  cfg.LivenessTimeout = transport::kNoAnswerLimit;
  return cfg;
}

Error Config::Validate() const { return PaddingPolicy.Validate(); }

}  // namespace brisdal::session
