// The packet pumps of one connection: the outbound pump (adapter -> session DATA), the
// inbound handler (session DATA -> adapter) behind the replaceable handler cell, and
// the start-up probe of the path's datagram ceiling.
//
// The outbound pump reads packets in batches into one reused buffer (tun::ReadBatch: a
// read that may wait, then every packet the adapter already holds, the segments of one
// super-packet, up to 64). It hands the batch to SendDataBatch, which seals the records in a buffer
// the pump keeps and gives them to the transport together (one lock and one wake of
// the QUIC I/O thread per batch): no per-packet allocation, lock or thread hop between
// the adapter and the session. It forwards only IPv4 packets from the tunnel's own
// address, and a packet too large for the path lowers the tunnel MTU (TunnelMTU). The
// first packet each way, and the first dropped, are logged with their addresses; after
// that only the counters, once a minute while packets flow and when the pump ends
// (lines sampled by packet count, every 100th, had filled the event ring within 37 s at
// a steady 25 Mbit/s).
//
// The inbound handler runs on the session's read-loop thread; its counters are
// atomic. The handler cell starts by discarding every payload, so nothing reaches the
// adapter before the host configuration has been verified; the manager then switches
// it to the inbound handler in one atomic store.
//
// Errors: the outbound pump returns what ended it (the adapter's read error, a send
// error other than datagram-too-large, or the context's); the inbound handler returns
// the adapter's write error, which ends the read loop. The probe's texts:
// "engine: nil session for DATAGRAM probe", "engine: DATAGRAM probe unexpectedly
// succeeded (ceiling unknown)", "engine: DATAGRAM probe: want DatagramTooLargeError,
// got %v".
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

#include "base/bytes.h"
#include "base/context.h"
#include "base/error.h"
#include "base/ip_addr.h"
#include "core/session/session.h"
#include "core/transport/conn.h"
#include "engine/datapath/tunnel_mtu.h"
#include "tun/device.h"

namespace brisdal::engine {

inline constexpr std::chrono::seconds kPumpCounterInterval{60};

// True on the first call after each kPumpCounterInterval has passed, for one caller of
// several at once.
class CounterInterval {
 public:
  bool operator()();

 private:
  static int64_t nowNanos();
  std::atomic<int64_t> next_{nowNanos() + std::chrono::nanoseconds(kPumpCounterInterval).count()};
};

// Writes the session's DATA payloads into the adapter.
class InboundHandler {
 public:
  explicit InboundHandler(std::shared_ptr<tun::Device> device) : device_(std::move(device)) {}
  Error Handle(ByteView payload);
  // Sends what the adapter holds of the payloads handled (tun::Device::Flush).
  Error Flush();

  uint64_t Received() const { return rx_received_.load(std::memory_order_relaxed); }
  uint64_t Injected() const { return rx_injected_.load(std::memory_order_relaxed); }
  uint64_t Errors() const { return rx_error_.load(std::memory_order_relaxed); }

 private:
  void logReceived(ByteView payload, uint64_t n) const;

  const std::shared_ptr<tun::Device> device_;
  CounterInterval counters_due_;  // a stream and a datagram reader may both call Handle
  std::atomic<uint64_t> rx_received_{0};
  std::atomic<uint64_t> rx_injected_{0};
  std::atomic<uint64_t> rx_error_{0};
};

// The session's DATA callback forwards to whatever handler the cell holds: none
// (discard) until Install.
class DataHandlerCell {
 public:
  // The callback to give the session; it keeps the cell alive.
  static session::DataHandler Dispatcher(std::shared_ptr<DataHandlerCell> cell);
  // The drained callback to give the session: the handler's Flush.
  static session::DrainedHandler Drainer(std::shared_ptr<DataHandlerCell> cell);
  // From now on payloads go to handler. Call at most once.
  void Install(std::unique_ptr<InboundHandler> handler);

 private:
  std::unique_ptr<InboundHandler> owned_;  // written once, before current_ points at it
  std::atomic<InboundHandler*> current_{nullptr};
};

// Pumps packets from device into s until ctx ends or a fatal error; mtu may be null.
Error RunOutboundPump(const Context& ctx, const IPAddr& expected_src, TunnelMTU* mtu,
                      tun::Device& device, session::Session& s);

struct DatagramCeiling {
  int64_t Ceiling = 0;
  bool Known = false;
};
// Sends a 4096-byte probe packet as DATA; its refusal tells the datagram ceiling.
// Not known (without error) when conn carries no datagrams.
Result<DatagramCeiling> ProbeDatagramPayloadCeiling(const Context& ctx, session::Session* s,
                                                    transport::Conn* conn);

}  // namespace brisdal::engine
