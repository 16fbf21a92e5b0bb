#include "engine/datapath/pumps.h"

#include <string>
#include <vector>

#include "base/errorf.h"
#include "diag/log.h"
#include "engine/datapath/packet_filter.h"
#include "tun/read_batch.h"

namespace brisdal::engine {

int64_t CounterInterval::nowNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

bool CounterInterval::operator()() {
  const int64_t now = nowNanos();
  int64_t next = next_.load(std::memory_order_relaxed);
  if (now < next) return false;
  return next_.compare_exchange_strong(next, now + std::chrono::nanoseconds(kPumpCounterInterval).count(),
                                       std::memory_order_relaxed);
}

namespace {

constexpr std::string_view kPump = "PUMP";
constexpr size_t kProbeSize = 4096;

struct TxCounters {
  uint64_t total = 0, ipv4 = 0, nonIPv4Drop = 0, spoofDrop = 0, accepted = 0, writeOK = 0,
           writeError = 0, datagramTooLarge = 0, dropped = 0;

  void log(std::string_view event, const TunnelMTU* mtu) const {
    diag::InfoFields(kPump, event,
                     {{"tx_total", std::to_string(total)},
                      {"tx_ipv4", std::to_string(ipv4)},
                      {"tx_non_ipv4_drop", std::to_string(nonIPv4Drop)},
                      {"tx_spoof_drop", std::to_string(spoofDrop)},
                      {"tx_accepted", std::to_string(accepted)},
                      {"tx_write_ok", std::to_string(writeOK)},
                      {"tx_write_error", std::to_string(writeError)},
                      {"tx_datagram_too_large", std::to_string(datagramTooLarge)},
                      {"effective_tunnel_mtu", std::to_string(mtu ? mtu->Effective() : 0)}});
  }
};

std::string addrText(const IPAddr& a) { return a.IsValid() ? a.String() : ""; }

void logDrop(const TunnelPacketMeta& meta, std::string_view reason, const IPAddr& expected,
             uint64_t count) {
  diag::InfoFields(kPump, "tx_drop",
                   {{"reason", std::string(reason)},
                    {"src", addrText(meta.Src)},
                    {"dst", addrText(meta.Dst)},
                    {"expected_src", addrText(expected)},
                    {"protocol", std::to_string(meta.Protocol)},
                    {"len", std::to_string(meta.Length)},
                    {"count", std::to_string(count)}});
}

void logAccept(const TunnelPacketMeta& meta, uint64_t count) {
  diag::InfoFields(kPump, "tx_accept",
                   {{"src", addrText(meta.Src)},
                    {"dst", addrText(meta.Dst)},
                    {"protocol", std::to_string(meta.Protocol)},
                    {"len", std::to_string(meta.Length)},
                    {"count", std::to_string(count)}});
}

Error txExit(const TxCounters& c, const TunnelMTU* mtu, const Error& err) {
  c.log("tx_exit_counters", mtu);
  diag::Warn(kPump, "tx exit", err.Text());
  return err;
}

}  // namespace

void InboundHandler::logReceived(ByteView payload, uint64_t n) const {
  const TunnelPacketMeta meta = parseTunnelPacketMeta(payload);
  diag::InfoFields(kPump, "rx_received",
                   {{"src", addrText(meta.Src)},
                    {"dst", addrText(meta.Dst)},
                    {"protocol", std::to_string(meta.Protocol)},
                    {"len", std::to_string(meta.Length)},
                    {"count", std::to_string(n)},
                    {"rx_injected", std::to_string(Injected())},
                    {"rx_error", std::to_string(Errors())}});
}

Error InboundHandler::Handle(ByteView payload) {
  const uint64_t n = rx_received_.fetch_add(1, std::memory_order_relaxed) + 1;
  if (n == 1 || counters_due_()) logReceived(payload, n);
  auto written = device_->Write(payload);
  if (!written) {
    rx_error_.fetch_add(1, std::memory_order_relaxed);
    return written.error();
  }
  rx_injected_.fetch_add(1, std::memory_order_relaxed);
  return Error();
}

Error InboundHandler::Flush() {
  Error err = device_->Flush();
  if (err) rx_error_.fetch_add(1, std::memory_order_relaxed);
  return err;
}

session::DataHandler DataHandlerCell::Dispatcher(std::shared_ptr<DataHandlerCell> cell) {
  return [cell = std::move(cell)](ByteView payload) {
    InboundHandler* h = cell->current_.load(std::memory_order_acquire);
    return h ? h->Handle(payload) : Error();
  };
}

session::DrainedHandler DataHandlerCell::Drainer(std::shared_ptr<DataHandlerCell> cell) {
  return [cell = std::move(cell)] {
    InboundHandler* h = cell->current_.load(std::memory_order_acquire);
    return h ? h->Flush() : Error();
  };
}

void DataHandlerCell::Install(std::unique_ptr<InboundHandler> handler) {
  owned_ = std::move(handler);
  current_.store(owned_.get(), std::memory_order_release);
}

namespace {

// Counts the packet and tells whether the filter lets it through; the first drop and
// the first accepted packet are logged.
bool admitOutbound(ByteView packet, const IPAddr& expected, TxCounters& c) {
  ++c.total;
  if ((packet[0] >> 4) == 4) ++c.ipv4;
  const ForwardVerdict verdict = shouldForwardTunnelPacket(packet, expected);
  if (!verdict.Forward) {
    if (verdict.Reason == DropReason::kNonIPv4) ++c.nonIPv4Drop;
    if (verdict.Reason == DropReason::kSpoofedSource) ++c.spoofDrop;
    if (++c.dropped == 1) {
      logDrop(parseTunnelPacketMeta(packet), DropReasonText(verdict.Reason), expected, c.dropped);
    }
    return false;
  }
  if (++c.accepted == 1) logAccept(parseTunnelPacketMeta(packet), c.accepted);
  return true;
}

// Sends the accepted packets as one batch; a packet too large for the path lowers the
// MTU and is dropped, any other send error is returned.
Error sendOutbound(const Context& ctx, std::span<const ByteView> accepted, TunnelMTU* mtu,
                   session::Session& s, session::SendScratch& scratch, TxCounters& c) {
  uint64_t too_large = 0;
  Error err = s.SendDataBatch(ctx, accepted, scratch, [&](size_t i, const Error& refused) {
    const auto* too_large_err = AsDatagramTooLarge(refused);
    if (too_large_err == nullptr) return false;
    ++too_large;
    if (mtu) mtu->HandleDatagramTooLarge(accepted[i], *too_large_err);
    // Padding keeps within the smaller datagrams too.
    s.LimitRecordSize(static_cast<int64_t>(too_large_err->MaxDatagramPayloadSize) -
                      kHTTP3PrefixMax);
    return true;
  });
  c.datagramTooLarge += too_large;
  if (err) {
    ++c.writeError;
    return err;
  }
  c.writeOK += accepted.size() - too_large;
  return Error();
}

}  // namespace

Error RunOutboundPump(const Context& ctx, const IPAddr& expected_src, TunnelMTU* mtu,
                      tun::Device& device, session::Session& s) {
  diag::Info(kPump, "tx start", "Wintun→HUX");
  const IPAddr expected = expected_src.Unmap();
  diag::InfoFields(kPump, "tx_filter_expected",
                   {{"source", "plan.TunPrefix/TypeConfig"}, {"expected_src", addrText(expected)}});
  tun::ReadBatch batch;
  std::vector<ByteView> accepted;
  session::SendScratch scratch;
  TxCounters c;
  CounterInterval counters_due;
  for (;;) {
    if (ctx.Done()) {
      c.log("tx_exit_counters", mtu);
      diag::Info(kPump, "tx exit", "context done");
      return ctx.Err();
    }
    if (Error err = batch.Read(device)) return txExit(c, mtu, err);
    accepted.clear();
    for (const ByteView packet : batch.Packets()) {
      if (admitOutbound(packet, expected, c)) accepted.push_back(packet);
    }
    const uint64_t written_before = c.writeOK;
    if (Error err = sendOutbound(ctx, accepted, mtu, s, scratch, c)) return txExit(c, mtu, err);
    // The first packet sent, then the counters once an interval.
    if ((written_before == 0 && c.writeOK > 0) || counters_due()) c.log("tx_progress", mtu);
  }
}

Result<DatagramCeiling> ProbeDatagramPayloadCeiling(const Context& ctx, session::Session* s,
                                                    transport::Conn* conn) {
  if (s == nullptr) return Fail(Error::New("engine: nil session for DATAGRAM probe"));
  auto* datagrams = dynamic_cast<transport::DatagramConn*>(conn);
  if (datagrams == nullptr || !datagrams->DatagramsEnabled()) return DatagramCeiling{};
  Bytes probe(kProbeSize, 0);
  probe[0] = 0x45;
  Error err = s->SendData(ctx, probe);
  if (!err) {
    return Fail(Error::New("engine: DATAGRAM probe unexpectedly succeeded (ceiling unknown)"));
  }
  if (const auto* too_large = AsDatagramTooLarge(err);
      too_large && too_large->MaxDatagramPayloadSize > 0) {
    return DatagramCeiling{.Ceiling = static_cast<int64_t>(too_large->MaxDatagramPayloadSize),
                           .Known = true};
  }
  return Fail(Errorf("engine: DATAGRAM probe: want DatagramTooLargeError, got %v", err));
}

}  // namespace brisdal::engine
