#include "engine/datapath/pumps.h"

#include <gtest/gtest.h>

#include <memory>

#include "diag/log.h"

namespace brisdal::engine {
namespace {

// An adapter that takes every packet and keeps none.
class SinkDevice final : public tun::Device {
 public:
  Error Close() override { return Error(); }
  int MTU() const override { return 1400; }
  std::string Name() const override { return "sink0"; }
  Result<size_t> Read(std::span<uint8_t>) override { return Fail(tun::kEOF); }
  Result<size_t> Write(ByteView packet) override { return packet.size(); }
};

// A steady stream of packets costs the event log one line, not one per hundred packets
// (which filled the ring within a minute at 25 Mbit/s); the counters still count each.
TEST(InboundHandlerTest, AStreamOfPacketsIsLoggedOnceAndCounted) {
  diag::InitDefault(nullptr);
  InboundHandler handler(std::make_shared<SinkDevice>());
  Bytes packet(60, 0);
  packet[0] = 0x45;
  for (int i = 0; i < 5000; ++i) ASSERT_FALSE(handler.Handle(packet));
  int lines = 0;
  for (const diag::Event& e : diag::Default()->EventRing().Snapshot()) lines += e.Component == "PUMP";
  EXPECT_EQ(lines, 1);
  EXPECT_EQ(handler.Received(), 5000u);
  EXPECT_EQ(handler.Injected(), 5000u);
}

}  // namespace
}  // namespace brisdal::engine
