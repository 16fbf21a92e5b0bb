// The liveness bound and its probes on injected time.
#include "core/session/liveness.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/session/errors.h"

namespace brisdal::session {
namespace {

using namespace std::chrono_literals;
using Verdict = Liveness::Verdict;
using TimePoint = Liveness::Clock::time_point;

// One step of a script: at `at`, records go out or come in, then Check runs.
struct Step {
  std::chrono::milliseconds at;
  enum { kNothing, kSend, kSendDatagram, kReceive, kReceiveDatagram } event;
  Verdict want;
};

struct Script {
  const char* name;
  std::vector<Step> steps;
  const char* lost = nullptr;  // the loss text, when the script ends in one
};

// Runs a script against a 10 s bound (ticks of 500 ms).
void run(const Script& script) {
  Liveness live(10s, "node");
  const TimePoint start{};
  for (const Step& step : script.steps) {
    const TimePoint now = start + step.at;
    auto clock = [now] { return now; };
    switch (step.event) {
      case Step::kSend: live.Sent(false, clock); break;
      case Step::kSendDatagram: live.Sent(true, clock); break;
      case Step::kReceive: live.Received(false); break;
      case Step::kReceiveDatagram: live.Received(true); break;
      case Step::kNothing: break;
    }
    EXPECT_EQ(live.Check(now), step.want) << script.name << " at " << step.at.count() << " ms";
  }
  if (script.lost != nullptr) {
    EXPECT_TRUE(Is(live.LostError(), kNoAnswer)) << script.name;
    EXPECT_EQ(live.LostError().Text(), script.lost) << script.name;
  }
}

TEST(LivenessTest, Scripts) {
  const Script scripts[] = {
      {"idle: nothing sent, nothing awaited", {{0ms, Step::kNothing, Verdict::kFine},
                                               {3600'000ms, Step::kNothing, Verdict::kFine}}},
      {"answered at once",
       {{0ms, Step::kSend, Verdict::kFine}, {100ms, Step::kReceive, Verdict::kFine},
        {20'000ms, Step::kNothing, Verdict::kFine}}},
      {"dead peer: probed every tick, lost at the bound",
       {{0ms, Step::kSend, Verdict::kFine},
        {400ms, Step::kSend, Verdict::kFine},
        {500ms, Step::kNothing, Verdict::kProbe},
        {700ms, Step::kNothing, Verdict::kFine},
        {1000ms, Step::kNothing, Verdict::kProbe},
        {9999ms, Step::kNothing, Verdict::kProbe},
        {10'000ms, Step::kNothing, Verdict::kLost}},
       "session: no answer from node in 10s"},
      {"the wait starts at the first send after the last answer",
       {{0ms, Step::kSend, Verdict::kFine},
        {6000ms, Step::kReceive, Verdict::kFine},
        {7000ms, Step::kSend, Verdict::kFine},
        {16'999ms, Step::kNothing, Verdict::kProbe},
        {17'000ms, Step::kNothing, Verdict::kLost}},
       "session: no answer from node in 10s"},
      {"a 5 s loss burst under load is no loss",
       {{0ms, Step::kSend, Verdict::kFine},
        {1000ms, Step::kSend, Verdict::kProbe},
        {5000ms, Step::kSend, Verdict::kProbe},
        {5100ms, Step::kReceive, Verdict::kFine},
        {5200ms, Step::kSend, Verdict::kFine},
        {5300ms, Step::kReceive, Verdict::kFine},
        {30'000ms, Step::kNothing, Verdict::kFine}}},
      {"one-way traffic kept alive by answered probes",
       {{0ms, Step::kSend, Verdict::kFine},
        {600ms, Step::kSend, Verdict::kProbe},
        {650ms, Step::kReceive, Verdict::kFine},
        {700ms, Step::kSend, Verdict::kFine},
        {1300ms, Step::kSend, Verdict::kProbe},
        {1350ms, Step::kReceive, Verdict::kFine},
        {11'000ms, Step::kSend, Verdict::kFine}}},
      {"datagrams lost while the stream answers",
       {{0ms, Step::kSendDatagram, Verdict::kFine},
        {500ms, Step::kReceive, Verdict::kProbe},
        {5000ms, Step::kReceive, Verdict::kProbe},
        {9900ms, Step::kReceive, Verdict::kProbe},
        {10'000ms, Step::kReceive, Verdict::kLost}},
       "session: no answer from node over datagrams in 10s"},
      {"a datagram back proves the datagram carrier",
       {{0ms, Step::kSendDatagram, Verdict::kFine},
        {9000ms, Step::kReceiveDatagram, Verdict::kFine},
        {12'000ms, Step::kNothing, Verdict::kFine}}},
  };
  for (const Script& script : scripts) run(script);
}

// A busy tunnel reads the clock once per answer, not once per record.
TEST(LivenessTest, SendsReadTheClockOnlyToStartAWait) {
  Liveness live(10s, "node");
  int reads = 0;
  auto clock = [&reads] {
    ++reads;
    return TimePoint{};
  };
  for (int i = 0; i < 1000; ++i) live.Sent(false, clock);
  EXPECT_EQ(reads, 1);
  live.Received(false);
  for (int i = 0; i < 1000; ++i) live.Sent(false, clock);
  EXPECT_EQ(reads, 2);
}

TEST(LivenessTest, TickIsATwentiethOfTheBound) {
  EXPECT_EQ(Liveness(10s, "node").Tick(), 500ms);
  EXPECT_EQ(Liveness(100ms, "client").Tick(), 5ms);
  EXPECT_EQ(Liveness(Liveness::Duration(3), "node").Tick(), Liveness::Duration(1));
}

}  // namespace
}  // namespace brisdal::session
