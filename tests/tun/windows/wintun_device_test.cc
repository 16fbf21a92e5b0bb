// WintunDevice against a fake adapter library: its rings, queue bound, errors and the
// order of Close.
#include "tun/windows/wintun_device.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "base/windows/win_error.h"
#include "tun/windows/fake_wintun.h"

namespace brisdal::tun {
namespace {

using testutil::FakeWintun;

Bytes packetOf(size_t size, uint8_t tag) {
  Bytes packet(size);
  for (size_t i = 0; i < size; ++i) packet[i] = static_cast<uint8_t>(tag + i);
  return packet;
}

class WintunDeviceTest : public ::testing::Test {
 protected:
  std::shared_ptr<WintunDevice> open(const Config& config = {"Brisdal", 1420}) {
    Result<std::shared_ptr<WintunDevice>> device =
        WintunDevice::OpenWith(Context(), config, fake_->Api());
    EXPECT_TRUE(device) << device.error().Text();
    return device.value_or(nullptr);
  }

  // The next packet, read with a buffer large enough for any.
  Result<Bytes> readPacket(WintunDevice& device) {
    Bytes buffer(kWintunMaxPacketSize);
    Result<size_t> n = device.Read(buffer);
    if (!n) return Fail(n.error());
    buffer.resize(*n);
    return buffer;
  }

  // Every device is closed and no call reached an ended session or a closed adapter.
  void TearDown() override {
    FakeWintun::Stats stats = fake_->Snapshot();
    EXPECT_TRUE(stats.violations.empty()) << stats.violations.front();
    EXPECT_EQ(stats.open_adapters, 0u);
    EXPECT_EQ(stats.live_sessions, 0u);
    EXPECT_EQ(stats.outstanding, 0u) << "received packets never released";
  }

  std::shared_ptr<FakeWintun> fake_ = std::make_shared<FakeWintun>();
};

TEST_F(WintunDeviceTest, OpensTheAdapterAsConfigured) {
  struct Case {
    Config config;
    std::string name;
    int mtu;
  };
  const Case cases[] = {
      {{"", 0}, "Brisdal", 1420},
      {{"", -1}, "Brisdal", 1420},
      {{"Corp VPN", 1380}, "Corp VPN", 1380},
  };
  for (const Case& c : cases) {
    std::shared_ptr<WintunDevice> device = open(c.config);
    ASSERT_NE(device, nullptr);
    FakeWintun::Stats stats = fake_->Snapshot();
    EXPECT_EQ(device->Name(), c.name);
    EXPECT_EQ(device->MTU(), c.mtu);
    EXPECT_EQ(stats.created_name, std::wstring(c.name.begin(), c.name.end()));
    EXPECT_EQ(stats.tunnel_type, L"Wintun");
    EXPECT_EQ(stats.capacity, 0x800000u);
    EXPECT_NE(device->LUID(), 0u);
    EXPECT_FALSE(device->Close());
  }
}

TEST_F(WintunDeviceTest, ReusesAnAdapterLeftByAnEarlierProcess) {
  const uint64_t luid = fake_->AddExistingAdapter(L"Brisdal");
  std::shared_ptr<WintunDevice> device = open({"", 0});
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(device->LUID(), luid);
  EXPECT_FALSE(device->Close());
  EXPECT_EQ(fake_->Snapshot().adapters_closed, 1u);
}

TEST_F(WintunDeviceTest, OpenFailures) {
  struct Case {
    const char* what;
    DWORD create_error;
    DWORD start_error;
    std::string want;
    bool not_linked;  // else the system's code is kept as the cause
  };
  const Case cases[] = {
      {"neither created nor opened", ERROR_ACCESS_DENIED, 0,
       "wintun production adapter is not linked in protocol core: CreateAdapter: " +
           WinErrorText(ERROR_ACCESS_DENIED),
       true},
      {"no session", 0, ERROR_NOT_ENOUGH_MEMORY,
       "wintun: StartSession: " + WinErrorText(ERROR_NOT_ENOUGH_MEMORY), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fake_ = std::make_shared<FakeWintun>();
    fake_->FailCreate(c.create_error);
    fake_->FailStartSession(c.start_error);
    Result<std::shared_ptr<WintunDevice>> device =
        WintunDevice::OpenWith(Context(), Config{}, fake_->Api());
    ASSERT_FALSE(device);
    EXPECT_EQ(device.error().Text(), c.want);
    EXPECT_EQ(Is(device.error(), kErrWintunNotLinked), c.not_linked);
    EXPECT_EQ(WinErrorCode(device.error()), c.not_linked ? 0 : c.start_error);
    // The adapter of a failed session is closed again.
    EXPECT_EQ(fake_->Snapshot().open_adapters, 0u);
  }
}

TEST_F(WintunDeviceTest, CancelledContextTouchesNoAdapter) {
  auto [ctx, cancel] = WithCancel(Context());
  cancel();
  Result<std::shared_ptr<WintunDevice>> device = WintunDevice::OpenWith(ctx, {}, fake_->Api());
  ASSERT_FALSE(device);
  EXPECT_EQ(device.error(), kCanceled);
  EXPECT_TRUE(fake_->Snapshot().created_name.empty());
}

TEST_F(WintunDeviceTest, PacketsGoInAndOutWhole) {
  std::shared_ptr<WintunDevice> device = open();
  for (uint8_t tag = 0; tag < 3; ++tag) fake_->Deliver(packetOf(60 + tag, tag));
  for (uint8_t tag = 0; tag < 3; ++tag) {
    Result<Bytes> packet = readPacket(*device);
    ASSERT_TRUE(packet) << packet.error().Text();
    EXPECT_EQ(*packet, packetOf(60 + tag, tag));
  }
  const Bytes out[] = {packetOf(40, 7), packetOf(kWintunMaxPacketSize, 9)};
  for (const Bytes& packet : out) {
    Result<size_t> n = device->Write(packet);
    ASSERT_TRUE(n) << n.error().Text();
    EXPECT_EQ(*n, packet.size());
  }
  EXPECT_EQ(fake_->Snapshot().sent, std::vector<Bytes>(std::begin(out), std::end(out)));
  EXPECT_FALSE(device->Close());
}

TEST_F(WintunDeviceTest, LongPacketIsReadAcrossCalls) {
  std::shared_ptr<WintunDevice> device = open();
  const Bytes packet = packetOf(1500, 3);
  fake_->Deliver(packet);
  Bytes buffer(1000);
  Result<size_t> first = device->Read(buffer);
  ASSERT_TRUE(first);
  ASSERT_EQ(*first, 1000u);
  EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), packet.begin()));
  // The rest is there at once, without another packet arriving.
  Result<size_t> second = device->Read(buffer);
  ASSERT_TRUE(second);
  ASSERT_EQ(*second, 500u);
  EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + 500, packet.begin() + 1000));
  EXPECT_FALSE(device->Close());
}

// The host floods the adapter while nobody reads: the queue keeps the first 64, drops and
// counts the rest, and the ring is never held up. What was queued survives Close.
TEST_F(WintunDeviceTest, UnreadPacketsBeyondTheQueueAreDropped) {
  std::shared_ptr<WintunDevice> device = open();
  constexpr size_t kFlood = 200;
  for (size_t i = 0; i < kFlood; ++i) fake_->Deliver(packetOf(64, static_cast<uint8_t>(i)));
  ASSERT_TRUE(fake_->WaitUntilTaken(kFlood));
  EXPECT_EQ(device->DroppedPackets(), kFlood - kReceiveQueueCapacity);
  EXPECT_FALSE(device->Close());
  for (size_t i = 0; i < kReceiveQueueCapacity; ++i) {
    Result<Bytes> packet = readPacket(*device);
    ASSERT_TRUE(packet) << packet.error().Text();
    EXPECT_EQ(*packet, packetOf(64, static_cast<uint8_t>(i)));
  }
  Result<Bytes> after = readPacket(*device);
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error(), kEOF);
}

TEST_F(WintunDeviceTest, CloseWakesABlockedReadAndIsSafeTwice) {
  std::shared_ptr<WintunDevice> device = open();
  auto read = std::async(std::launch::async, [&] { return readPacket(*device); });
  EXPECT_EQ(read.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  EXPECT_FALSE(device->Close());
  Result<Bytes> woken = read.get();
  ASSERT_FALSE(woken);
  EXPECT_EQ(woken.error(), kEOF);

  EXPECT_FALSE(device->Close());
  Result<size_t> written = device->Write(packetOf(40, 1));
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), kClosedPipe);
  FakeWintun::Stats stats = fake_->Snapshot();
  EXPECT_EQ(stats.sessions_ended, 1u);
  EXPECT_EQ(stats.adapters_closed, 1u);
}

// The session becomes unusable: the packets received before still come first, then its
// error reaches one Read, and Close still ends cleanly.
TEST_F(WintunDeviceTest, SessionFailureReachesOneRead) {
  std::shared_ptr<WintunDevice> device = open();
  fake_->Deliver(packetOf(80, 1));
  ASSERT_TRUE(fake_->WaitUntilTaken(1));
  fake_->FailReceive(ERROR_HANDLE_EOF);
  Result<Bytes> packet = readPacket(*device);
  ASSERT_TRUE(packet);
  EXPECT_EQ(*packet, packetOf(80, 1));
  Result<Bytes> failed = readPacket(*device);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Text(), "wintun: ReceivePacket: " + WinErrorText(ERROR_HANDLE_EOF));
  EXPECT_EQ(WinErrorCode(failed.error()), DWORD{ERROR_HANDLE_EOF});
  EXPECT_FALSE(device->Close());
  Result<Bytes> after = readPacket(*device);
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error(), kEOF);
}

TEST_F(WintunDeviceTest, WriteFailures) {
  std::shared_ptr<WintunDevice> device = open();
  Result<size_t> oversize = device->Write(Bytes(kWintunMaxPacketSize + 1));
  ASSERT_FALSE(oversize);
  EXPECT_EQ(oversize.error().Text(), "wintun: packet of 65536 bytes is larger than 65535");
  EXPECT_EQ(fake_->Snapshot().allocations, 0u);

  fake_->FailAllocate(ERROR_BUFFER_OVERFLOW);
  Result<size_t> full = device->Write(packetOf(40, 1));
  ASSERT_FALSE(full);
  EXPECT_EQ(WinErrorCode(full.error()), DWORD{ERROR_BUFFER_OVERFLOW});
  EXPECT_EQ(full.error().Text(), WinErrorText(ERROR_BUFFER_OVERFLOW));
  EXPECT_TRUE(fake_->Snapshot().sent.empty());
  EXPECT_FALSE(device->Close());
}

// Close while packets flow both ways: nothing reaches the session once it is ended (the
// fake records any such call; TearDown checks).
TEST_F(WintunDeviceTest, CloseUnderTrafficNeverUsesAnEndedSession) {
  for (int round = 0; round < 20; ++round) {
    std::shared_ptr<WintunDevice> device = open();
    std::atomic<bool> stop{false};
    std::thread host([&] {
      for (uint8_t i = 0; !stop.load(); ++i) fake_->Deliver(packetOf(100, i));
    });
    std::thread writer([&] {
      while (device->Write(packetOf(100, 5))) {
      }
    });
    std::thread reader([&] {
      while (readPacket(*device)) {
      }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_FALSE(device->Close());
    writer.join();
    reader.join();
    stop.store(true);
    host.join();
  }
}

}  // namespace
}  // namespace brisdal::tun
