// Device: the virtual network adapter the tunnel's IP packets enter and leave the host
// through, as the packet pumps and the connection manager use it, whatever provides it
// (LinuxTunDevice on /dev/net/tun; the Windows adapter library on Windows).
//
// Each Read returns bytes of one IP packet (a packet longer than the buffer is handed
// out across several calls) and each Write sends one whole IP packet.
//
// Errors: Write after Close fails with kClosedPipe; Read after Close drains the packets
// already received and then fails with kEOF. Errors about a virtual-adapter facility
// that is missing or unusable carry kErrWintunNotLinked as a cause, so callers can
// recognise them on every platform.
//
// Thread-safety: Read is called from one thread at a time; Write and Flush may run on
// other threads concurrently with it; Close may be called from any thread, any number
// of times.
// Ownership: devices are shared (std::shared_ptr); the connection manager closes them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "base/bytes.h"
#include "base/error.h"

namespace brisdal::tun {

// The adapter alias used when Config.Name is empty.
inline constexpr char kDefaultName[] = "Brisdal";
// The MTU a device reports when Config.MTU is below 1.
inline constexpr int kDefaultMTU = 1420;
// Packets received and not yet read; further packets are dropped.
inline constexpr size_t kReceiveQueueCapacity = 64;

// "wintun production adapter is not linked in protocol core"
extern const Error kErrWintunNotLinked;
// "io: read/write on closed pipe": a Write after Close.
extern const Error kClosedPipe;
// "EOF": a Read after Close once the received packets are consumed.
extern const Error kEOF;

struct Config {
  std::string Name{};  // the adapter alias; kDefaultName when empty
  int MTU = 0;         // kDefaultMTU when below 1
};

class Device {
 public:
  virtual ~Device() = default;

  // Stops the device; the second and later calls do nothing and succeed.
  virtual Error Close() = 0;
  // The MTU given at open (the adapter's IP settings are the applier's).
  virtual int MTU() const = 0;
  virtual std::string Name() const = 0;
  // Copies (the rest of) one received packet into buffer; blocks until one is there.
  virtual Result<size_t> Read(std::span<uint8_t> buffer) = 0;
  // The length of what the next Read hands out at once, without a system call (the
  // segments of a packet the system handed over together); 0 when it would have to
  // ask the system or wait. A device that holds nothing says 0.
  virtual size_t Buffered() const { return 0; }
  // Read without waiting, for a reader that takes every packet already there in one
  // pass: one whole packet that is there now and fits buffer; 0 when none is there yet
  // or the next does not fit (it stays for the next Read). Same thread rule as Read.
  // This default takes only what Buffered says is held.
  virtual Result<size_t> ReadReady(std::span<uint8_t> buffer) {
    const size_t held = Buffered();
    if (held == 0 || held > buffer.size()) return size_t{0};
    return Read(buffer);
  }
  // Sends one whole IP packet; returns its length. A device may hold a packet, to hand
  // it to the system together with the ones written after it, until Flush.
  virtual Result<size_t> Write(ByteView packet) = 0;
  // Sends what Write holds. Every writer calls it when it has nothing more to write
  // right away. A device that holds nothing has nothing to do.
  virtual Error Flush() { return Error(); }
};

// Implemented by devices that are a system network interface, so that the applier can
// address the adapter's settings (bindTunnelIdentity).
class AdapterIdentity {
 public:
  virtual ~AdapterIdentity() = default;
  // The interface's LUID (the interface index on Linux).
  virtual uint64_t LUID() const = 0;
};

}  // namespace brisdal::tun
