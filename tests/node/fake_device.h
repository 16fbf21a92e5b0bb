// A tunnel device in memory: what the node writes is collected, what a test injects is
// what the node reads.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "base/chan.h"
#include "tun/device.h"

namespace brisdal::node::testing {

class FakeDevice final : public tun::Device {
 public:
  Error Close() override {
    inject_.Close();
    return Error();
  }
  int MTU() const override { return 1400; }
  std::string Name() const override { return "fake0"; }
  Result<size_t> Read(std::span<uint8_t> buffer) override {
    auto packet = inject_.Receive(Background());
    if (!packet) return Fail(tun::kEOF);
    const size_t n = std::min(buffer.size(), packet->size());
    std::copy_n(packet->begin(), n, buffer.begin());
    return n;
  }
  Result<size_t> Write(ByteView packet) override {
    std::lock_guard<std::mutex> lock(mu_);
    written_.emplace_back(packet.begin(), packet.end());
    cv_.notify_all();
    return packet.size();
  }

  // A packet the host sends into the tunnel.
  void Inject(Bytes packet) { (void)inject_.TrySend(std::move(packet)); }

  std::vector<Bytes> Written() const {
    std::lock_guard<std::mutex> lock(mu_);
    return written_;
  }
  // Waits up to 10 s until at least n packets were written.
  bool WaitWritten(size_t n) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return written_.size() >= n; });
  }

 private:
  Chan<Bytes> inject_{64};
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Bytes> written_;
};

}  // namespace brisdal::node::testing
