// LinuxTunDevice: the tunnel Device on /dev/net/tun, an IP-only interface
// (IFF_TUN | IFF_NO_PI) whose packets this process reads and writes through one
// descriptor.
//
// Open attaches to the interface named config.Name ("Brisdal" when empty), creating it
// when it does not exist (a persistent interface of that name is reused), and sets it up
// so that the kernel hands it packets at once. Its IP settings (address, MTU, DNS) are
// left to the applier. A receive thread reads packets as they arrive and queues them,
// each in a buffer of its own; while 64 packets wait unread, further ones are dropped
// (counted by DroppedPackets). The interface lives until the descriptor is closed —
// by Close, or by the kernel when the process dies — and takes its addresses, routes and
// per-interface settings with it.
//
// Errors: a cancelled context's error; "%w: tun: open %s: %v" when the tun facility is
// missing and "%w: CreateAdapter: %v" when the interface can be neither created nor
// attached (both caused by kErrWintunNotLinked); "tun: set %s up: %v"; Read and Write
// system errors as "tun: read: %v" / "tun: write: %v"; kClosedPipe and kEOF as in
// device.h.
//
// Thread-safety: as Device. Write and Close take the lock; the receive thread never
// does. Read keeps the unread rest of a packet without a lock (one reader at a time).
// Ownership: the device owns its descriptors and its receive thread; Close (or the
// destructor) stops and joins the thread, then closes the descriptors.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "base/chan.h"
#include "base/context.h"
#include "tun/device.h"

namespace brisdal::tun {

inline constexpr char kTunDevicePath[] = "/dev/net/tun";

class LinuxTunDevice final : public Device, public AdapterIdentity {
 public:
  static Result<std::shared_ptr<LinuxTunDevice>> Open(const Context& ctx, const Config& config);
  // Open through another device node (tests of a missing tun facility).
  static Result<std::shared_ptr<LinuxTunDevice>> OpenAt(const Context& ctx, const Config& config,
                                                        const std::string& device_path);

  ~LinuxTunDevice() override;
  LinuxTunDevice(const LinuxTunDevice&) = delete;
  LinuxTunDevice& operator=(const LinuxTunDevice&) = delete;

  Error Close() override;
  int MTU() const override { return mtu_; }
  std::string Name() const override { return name_; }
  Result<size_t> Read(std::span<uint8_t> buffer) override;
  Result<size_t> Write(ByteView packet) override;

  // The interface index.
  uint64_t LUID() const override { return if_index_; }
  // Packets dropped because the receive queue was full.
  uint64_t DroppedPackets() const { return dropped_.load(); }

 private:
  LinuxTunDevice(int fd, int wake_fd, std::string name, uint32_t if_index, int mtu);

  void receiveLoop();
  // Reads every packet the kernel holds now; false when the loop must end.
  bool drainPackets(Bytes& buffer);
  size_t takeUnread(std::span<uint8_t> buffer);

  const int fd_;
  const int wake_fd_;  // eventfd: Close wakes the receive thread through it
  const std::string name_;
  const uint32_t if_index_;
  const int mtu_;

  std::mutex mu_;
  bool closed_ = false;  // guarded by mu_; Write holds mu_ while it uses fd_
  std::atomic<bool> stopping_{false};
  std::atomic<uint64_t> dropped_{0};
  Chan<Bytes> read_ch_{kReceiveQueueCapacity};
  Chan<Error> err_ch_{1};  // the receive thread's terminal error
  Bytes rbuf_;             // the unread rest of the last packet; Read's alone
  size_t rbuf_offset_ = 0;
  std::thread receiver_;
};

}  // namespace brisdal::tun
