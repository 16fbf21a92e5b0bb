// LinuxTunDevice: the tunnel Device on /dev/net/tun, an IP-only interface
// (IFF_TUN | IFF_NO_PI | IFF_VNET_HDR) whose packets this process reads and writes
// through one descriptor.
//
// Open attaches to the interface named config.Name ("Brisdal" when empty), creating it
// when it does not exist (a persistent interface of that name is reused), and sets it up
// so that the kernel hands it packets at once. Its IP settings (address, MTU, DNS) are
// left to the applier. Received packets wait in the kernel's own queue of the
// interface, bounded to kKernelQueueLength packets: while that many wait unread, the
// kernel drops further ones and counts them (DroppedPackets). Read takes them from the
// descriptor on the reader's thread: a helper thread and a queue of our own would cost
// a thread switch, an allocation and a copy per packet on the tunnel's busiest path.
// The interface offers the host checksum offload and segmentation offloads
// (offloads.h, offloaded_packet.h): TCP over IPv4 and IPv6, and UDP where the kernel
// takes it (Linux 6.2 on; an older kernel is told so once in the process log and the
// interface goes without), hand it one super-packet where they would hand it dozens of
// segments, and Read cuts it into those segments, one per call, without another read.
// Write does the opposite (flow_joiner.h): the segments of a TCP stream, or the
// datagrams of a UDP flow, wait, joined, until Flush or a packet of their flow that
// cannot join them, and go to the kernel in one write, several flows at once; any
// other packet goes at once. Close wakes a blocked Read and keeps the packets still
// queued for the Reads after it. The interface lives until the descriptor is closed —
// by Close, or by the kernel when the process dies — and takes its addresses, routes
// and per-interface settings with it.
//
// Errors: a cancelled context's error; "%w: tun: open %s: %v" when the tun facility is
// missing and "%w: CreateAdapter: %v" when the interface can be neither created nor
// attached (both caused by kErrWintunNotLinked); "tun: set %s up: %v"; Read and Write
// system errors as "tun: read: %v" / "tun: write: %v"; kClosedPipe and kEOF as in
// device.h.
//
// Thread-safety: as Device. Write and Close take the write lock; Read and Close the read
// lock, which Read holds while it waits (one reader at a time). A record the kernel
// hands over that cannot be cut is dropped and counted with DroppedPackets.
// Ownership: the device owns its descriptors; Close (or the destructor) waits for a Read
// under way to leave, then closes them.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "base/context.h"
#include "tun/device.h"
#include "tun/linux/flow_joiner.h"
#include "tun/linux/offloaded_packet.h"

namespace brisdal::tun {

inline constexpr char kTunDevicePath[] = "/dev/net/tun";
// The interface's receive queue: the kernel's default for tun interfaces. A queue of 64
// cost a single TCP stream through the tunnel 15-20% of its throughput (its bursts
// overflowed it).
inline constexpr size_t kKernelQueueLength = 500;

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
  size_t Buffered() const override;
  // Also asks the descriptor, once, without waiting.
  Result<size_t> ReadReady(std::span<uint8_t> buffer) override;
  Result<size_t> Write(ByteView packet) override;
  Error Flush() override;

  // The interface index.
  uint64_t LUID() const override { return if_index_; }
  // Packets the kernel dropped because the receive queue was full.
  uint64_t DroppedPackets() const;

 private:
  LinuxTunDevice(int fd, int wake_fd, std::string name, uint32_t if_index, int mtu,
                 bool join_udp);

  // One record (header and packet) from the kernel into record_, started in packet_;
  // nothing once Close has begun, or (without wait) when the kernel holds none. Called
  // with read_mu_ held.
  Error readRecord(bool wait = true);
  // The length of what the next Read hands out at once; read_mu_ held.
  size_t bufferedLocked() const;
  // Starts packet_ on the record in record_ (record_size_ bytes); a record it cannot
  // take is dropped and counted.
  void startRecord();
  // Waits until the descriptor has a packet or Close begins.
  Error waitReadable();
  // The next packet of packet_, directly into buffer when it fits, else through
  // unread_ across Reads.
  size_t nextPacket(std::span<uint8_t> buffer);
  size_t takeUnread(std::span<uint8_t> buffer);
  // Moves what the kernel still holds into left_, so that Reads after Close get it.
  void keepQueuedPackets();
  // Hands one record to the kernel; write_mu_ held.
  Error writeRecord(const VnetHeader& header, ByteView packet);

  const int fd_;
  const int wake_fd_;  // eventfd: Close wakes a blocked Read through it
  const std::string name_;
  const uint32_t if_index_;
  const int mtu_;
  const uint64_t drops_at_open_;  // the interface's drop count when it was opened
  std::atomic<uint64_t> unreadable_{0};  // records dropped by startRecord

  std::mutex write_mu_;
  bool closed_ = false;  // guarded by write_mu_; Write holds it while it uses fd_
  FlowJoiner flows_;  // guarded by write_mu_: segments written and not yet flushed
  std::atomic<bool> closing_{false};

  // Every field below is guarded by read_mu_.
  mutable std::mutex read_mu_;
  std::condition_variable read_cv_;
  bool fds_closed_ = false;
  std::deque<Bytes> left_;  // records the kernel held at Close
  Bytes record_;            // the last record read: header, then packet
  size_t record_size_ = 0;
  OffloadedPacket packet_;  // the packets of record_ not yet handed out
  Bytes part_;              // a packet handed out across Reads
  ByteView unread_;         // what is left of part_
};

}  // namespace brisdal::tun
