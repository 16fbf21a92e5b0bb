// The outbound pump over a session to a hand-played node: batches read from a device
// that holds the segments of one super-packet, the filter, and packets too large for
// the path; the inbound handler's log lines.
#include "engine/datapath/pumps.h"

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "base/chan.h"
#include "core/session/harness.h"
#include "core/session/raw_peer.h"
#include "core/transport/quic/datagram_error.h"
#include "diag/log.h"

namespace brisdal::engine {
namespace {

using session::testing::RawPeer;

// Each Hand is what the system hands over in one read: its first packet comes from a
// Read that waits, the rest are held (Buffered) for the Reads after it.
class SegmentingDevice final : public tun::Device {
 public:
  Error Close() override {
    hands_.Close();
    return Error();
  }
  int MTU() const override { return 1400; }
  std::string Name() const override { return "seg0"; }
  Result<size_t> Read(std::span<uint8_t> buffer) override {
    std::unique_lock<std::mutex> lock(mu_);
    if (held_.empty()) {
      lock.unlock();
      auto hand = hands_.Receive(Background());
      if (!hand) return Fail(tun::kEOF);
      lock.lock();
      ++waits_;
      held_.assign(hand->begin(), hand->end());
    }
    const Bytes packet = std::move(held_.front());
    held_.pop_front();
    std::copy(packet.begin(), packet.end(), buffer.begin());
    return packet.size();
  }
  size_t Buffered() const override {
    std::lock_guard<std::mutex> lock(mu_);
    return held_.empty() ? 0 : held_.front().size();
  }
  Result<size_t> Write(ByteView packet) override { return packet.size(); }

  void Hand(std::vector<Bytes> packets) { (void)hands_.TrySend(std::move(packets)); }
  int Waits() const {
    std::lock_guard<std::mutex> lock(mu_);
    return waits_;
  }

 private:
  Chan<std::vector<Bytes>> hands_{8};
  mutable std::mutex mu_;
  std::deque<Bytes> held_;
  int waits_ = 0;
};

// A datagram connection whose path carries datagrams of at most limit bytes.
class SmallPath final : public transport::DatagramConn {
 public:
  SmallPath(std::shared_ptr<transport::MemConn> inner, size_t limit)
      : inner_(std::move(inner)), limit_(limit) {}
  Error Close() override { return inner_->Close(); }
  transport::NetAddr LocalAddr() const override { return inner_->LocalAddr(); }
  transport::Profile Profile() const override { return inner_->Profile(); }
  Result<Bytes> Read(const Context& ctx) override { return inner_->Read(ctx); }
  transport::NetAddr RemoteAddr() const override { return inner_->RemoteAddr(); }
  Error SetReadDeadline(transport::Deadline d) override { return inner_->SetReadDeadline(d); }
  Error SetWriteDeadline(transport::Deadline d) override { return inner_->SetWriteDeadline(d); }
  Error Write(const Context& ctx, ByteView m) override { return inner_->Write(ctx, m); }
  bool DatagramsEnabled() const override { return true; }
  Result<Bytes> ReadDatagram(const Context& ctx) override { return inner_->ReadDatagram(ctx); }
  Error WriteDatagram(const Context& ctx, ByteView d) override {
    if (d.size() > limit_) return MakeError<transport::DatagramTooLargeError>(limit_);
    return inner_->WriteDatagram(ctx, d);
  }

 private:
  const std::shared_ptr<transport::MemConn> inner_;
  const size_t limit_;
};

const IPAddr kOwn = IPAddr::V4(0x0a4d0002);  // 10.77.0.2

// An IPv4 packet of len bytes from src, its last byte tagging it.
Bytes ipv4(size_t len, uint32_t src, uint8_t tag) {
  Bytes p(len, 0);
  p[0] = 0x45;
  p[9] = 17;
  for (int i = 0; i < 4; ++i) p[12 + i] = static_cast<uint8_t>(src >> (24 - 8 * i));
  p[16] = 10;
  p.back() = tag;
  return p;
}

class OutboundPumpTest : public ::testing::Test {
 protected:
  void SetUp() override { diag::InitDefault(nullptr); }

  // The client over a path of datagrams up to limit bytes, pumping from device_.
  void start(size_t limit) {
    auto [mine, theirs] = transport::NewMemPair({});
    auto c = session::testing::EstablishWithRawNode(session::testing::TestConfig(true),
                                                    std::make_shared<SmallPath>(mine, limit),
                                                    theirs);
    client_ = std::move(c.client);
    node_ = std::move(c.node);
    pump_ = std::thread([this] {
      ended_ = RunOutboundPump(ctx_, kOwn, &mtu_, device_, *client_);
    });
  }
  void TearDown() override {
    cancel_();
    (void)device_.Close();
    if (pump_.joinable()) pump_.join();
    if (client_) (void)client_->Close(Background());
  }

  SegmentingDevice device_;
  std::vector<Bytes> injected_;  // ICMP answers
  TunnelMTU mtu_{1400, "", 1400, nullptr,
                 [this](ByteView p) { injected_.emplace_back(p.begin(), p.end()); }};
  std::shared_ptr<session::Session> client_;
  std::unique_ptr<RawPeer> node_;
  Context ctx_ = Background();
  CancelFunc cancel_ = [] {};
  std::thread pump_;
  Error ended_;
};

// The segments held together go in one batch, in order; what the filter refuses (IPv6,
// a foreign source) is dropped and the rest still go.
TEST_F(OutboundPumpTest, HeldSegmentsGoTogetherInOrder) {
  std::tie(ctx_, cancel_) = WithCancel(Background());
  start(65536);
  Bytes v6(60, 0);
  v6[0] = 0x60;
  device_.Hand({ipv4(1200, kOwn.V4Bits(), 1), v6, ipv4(1200, 0x0a4d0009, 2),
                ipv4(1300, kOwn.V4Bits(), 3), ipv4(80, kOwn.V4Bits(), 4)});
  for (uint8_t want : {1, 3, 4}) {
    const RawPeer::Message m = node_->ReceiveDatagram();
    ASSERT_EQ(m.Type, session::testing::MessageType::kData);
    EXPECT_EQ(m.Payload.back(), want);
  }
  EXPECT_EQ(device_.Waits(), 1);
  EXPECT_EQ(client_->Stats().SentPackets, 3u);
}

// A packet the path cannot carry is dropped and answered with the lowered MTU; the
// packets after it in the batch still go.
TEST_F(OutboundPumpTest, TooLargePacketIsDroppedAndTheRestGo) {
  std::tie(ctx_, cancel_) = WithCancel(Background());
  start(1244);  // an MTU of 1200 after 44 bytes of framing
  device_.Hand({ipv4(1000, kOwn.V4Bits(), 1), ipv4(1300, kOwn.V4Bits(), 2),
                ipv4(1100, kOwn.V4Bits(), 3)});
  EXPECT_EQ(node_->ReceiveDatagram().Payload.back(), 1);
  EXPECT_EQ(node_->ReceiveDatagram().Payload.back(), 3);
  EXPECT_EQ(mtu_.Effective(), 1200);
  ASSERT_EQ(injected_.size(), 1u);
  EXPECT_EQ((injected_[0][26] << 8) | injected_[0][27], 1200);
}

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
