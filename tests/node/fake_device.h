// A tunnel device in memory: what the node writes is collected, what a test injects is
// what the node reads. Packets injected and not yet read count as held (Buffered), so
// a reader takes those injected together in one batch.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

#include "tun/device.h"

namespace brisdal::node::testing {

class FakeDevice final : public tun::Device {
 public:
  Error Close() override {
    std::lock_guard<std::mutex> lock(mu_);
    closed_ = true;
    cv_.notify_all();
    return Error();
  }
  int MTU() const override { return 1400; }
  std::string Name() const override { return "fake0"; }
  Result<size_t> Read(std::span<uint8_t> buffer) override {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [&] { return closed_ || !inject_.empty(); });
    if (inject_.empty()) return Fail(tun::kEOF);
    const Bytes packet = std::move(inject_.front());
    inject_.pop_front();
    const size_t n = std::min(buffer.size(), packet.size());
    std::copy_n(packet.begin(), n, buffer.begin());
    return n;
  }
  size_t Buffered() const override {
    std::lock_guard<std::mutex> lock(mu_);
    return inject_.empty() ? 0 : inject_.front().size();
  }
  Result<size_t> Write(ByteView packet) override {
    std::lock_guard<std::mutex> lock(mu_);
    written_.emplace_back(packet.begin(), packet.end());
    cv_.notify_all();
    return packet.size();
  }

  // Packets the host sends into the tunnel, in order.
  void Inject(Bytes packet) { InjectAll({std::move(packet)}); }
  void InjectAll(std::vector<Bytes> packets) {
    std::lock_guard<std::mutex> lock(mu_);
    for (Bytes& p : packets) inject_.push_back(std::move(p));
    cv_.notify_all();
  }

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
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Bytes> inject_;
  bool closed_ = false;
  std::vector<Bytes> written_;
};

}  // namespace brisdal::node::testing
