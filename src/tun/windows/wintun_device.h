// WintunDevice: the tunnel Device on a virtual adapter of the Wintun library, whose IP
// packets this process exchanges with the host through the rings of a packet session.
//
// Open loads the library beside the executable (wintun_library.h), creates the adapter
// named config.Name ("Brisdal" when empty) with tunnel type "Wintun" (an adapter of that
// name left by an earlier process is opened instead), starts a session with an 8 MiB
// ring and reads the adapter's LUID. The adapter's IP settings (address, MTU, DNS) are
// left to the applier.
//
// One receive thread per device takes packets off the session's ring as they arrive,
// copies each into a buffer of its own, gives the ring space back at once and queues the
// buffer for Read. The queue holds kReceiveQueueCapacity packets: while that many wait
// unread, further ones are dropped and counted (DroppedPackets), so a slow reader never
// holds up the ring. When the session fails, the thread ends and its error reaches one
// Read. Write copies each packet into the ring at once.
//
// Errors: a cancelled context's error; the loading errors of wintun_library.h;
// "%w: CreateAdapter: %v" when the adapter can be neither created nor opened (cause
// kErrWintunNotLinked, then the creation error); "wintun: StartSession: %w";
// "wintun: CreateEvent: %w"; Read: "wintun: ReceivePacket: %w" and "wintun: wait for
// packets: %w" once the session fails; Write: the library's allocation error as it is
// (ERROR_BUFFER_OVERFLOW when the ring is full), "wintun: packet of %d bytes is larger
// than %d"; kClosedPipe and kEOF as in device.h.
//
// Thread-safety: as Device. Write and Close take mu_, which the receive thread takes
// briefly on each pass; Read uses rbuf_ alone (one reader at a time).
// Ownership: the device owns the adapter, the session and the receive thread; Close (or
// the destructor) stops and joins the thread, then ends the session and closes the
// adapter.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "base/chan.h"
#include "base/context.h"
#include "tun/device.h"
#include "tun/windows/wintun_api.h"

namespace brisdal::tun {

class WintunDevice final : public Device, public AdapterIdentity {
 public:
  static Result<std::shared_ptr<WintunDevice>> Open(const Context& ctx, const Config& config);
  // Open through a table of the library's calls already at hand (tests' fakes).
  static Result<std::shared_ptr<WintunDevice>> OpenWith(const Context& ctx, const Config& config,
                                                        std::shared_ptr<const WintunApi> api);

  ~WintunDevice() override;
  WintunDevice(const WintunDevice&) = delete;
  WintunDevice& operator=(const WintunDevice&) = delete;

  Error Close() override;
  int MTU() const override { return mtu_; }
  std::string Name() const override { return name_; }
  Result<size_t> Read(std::span<uint8_t> buffer) override;
  Result<size_t> Write(ByteView packet) override;

  // The adapter's interface LUID, under which the IP Helper API knows it.
  uint64_t LUID() const override { return luid_; }
  // Packets dropped because kReceiveQueueCapacity of them waited unread.
  uint64_t DroppedPackets() const { return dropped_.load(); }

 private:
  WintunDevice(std::shared_ptr<const WintunApi> api, WintunAdapterHandle adapter,
               WintunSessionHandle session, HANDLE stop_event, std::string name, int mtu,
               uint64_t luid);

  // The receive thread's body: until Close or a session failure.
  void receiveLoop();
  // Takes one packet off the ring into read_ch_; false when the ring has none ready.
  Result<bool> receiveOne(WintunSessionHandle session);
  // Copies what fits of rbuf_'s unread rest into buffer.
  size_t takeUnread(std::span<uint8_t> buffer);

  const std::shared_ptr<const WintunApi> api_;
  const WintunAdapterHandle adapter_;
  const std::string name_;
  const int mtu_;
  const uint64_t luid_;
  const HANDLE read_wait_;   // the session's: set when packets arrive
  const HANDLE stop_event_;  // ours: set by Close to stop the receive thread

  std::mutex mu_;
  bool closed_ = false;              // guarded by mu_
  WintunSessionHandle session_;      // guarded by mu_; ended only after receiver_ joined
  std::thread receiver_;             // the receive task; joined by Close
  Chan<Bytes> read_ch_{kReceiveQueueCapacity};
  Chan<Error> err_ch_{1};            // the receive task's terminal error
  std::atomic<uint64_t> dropped_{0};

  // The reader's alone.
  Bytes rbuf_;             // the last packet handed out
  size_t rbuf_offset_ = 0;  // how much of it was handed out
};

}  // namespace brisdal::tun
