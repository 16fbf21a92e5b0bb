#include "node/client_sender.h"

#include "core/transport/datagram_too_large.h"
#include "core/transport/quic/datagram_error.h"

namespace brisdal::node {
namespace {

bool carriesDatagrams(const transport::Conn& conn) {
  const auto* datagrams = dynamic_cast<const transport::DatagramConn*>(&conn);
  return datagrams != nullptr && datagrams->DatagramsEnabled();
}

Context endedContext() {
  auto [ctx, cancel] = WithCancel(Background());
  cancel();
  return ctx;
}

}  // namespace

ClientSender::ClientSender(std::shared_ptr<session::Session> session, const transport::Conn& conn)
    : session_(std::move(session)), direct_(carriesDatagrams(conn)), no_wait_(endedContext()) {
  if (direct_) return;
  auto [ctx, stop] = WithCancel(Background());
  writer_ctx_ = ctx;
  stop_writer_ = stop;
  writer_ = std::thread([this] { writeLoop(); });
}

ClientSender::~ClientSender() { Stop(); }

void ClientSender::Stop() {
  if (!writer_.joinable()) return;
  stop_writer_();
  outbound_.Close();
  writer_.join();
}

void ClientSender::Deliver(std::span<const ByteView> packets, session::SendScratch& scratch) {
  if (failed_.load(std::memory_order_relaxed)) {
    drop(packets.size());
  } else if (direct_) {
    send(no_wait_, packets, scratch);
  } else {
    queue(packets);
  }
}

void ClientSender::queue(std::span<const ByteView> packets) {
  for (const ByteView packet : packets) {
    if (!outbound_.TrySend(Bytes(packet.begin(), packet.end()))) drop(1);
  }
}

void ClientSender::send(const Context& ctx, std::span<const ByteView> packets,
                        session::SendScratch& scratch) {
  size_t stopped = packets.size();  // the first packet not handed over
  size_t too_large = 0;
  uint64_t too_large_bytes = 0;
  const Error err = session_->SendDataBatch(ctx, packets, scratch, [&](size_t i, const Error& e) {
    if (!tooLarge(e)) {
      stopped = i;
      return false;
    }
    ++too_large;
    too_large_bytes += packets[i].size();
    return true;
  });
  if (err) {
    // Refused before any went (the session closed, say): none went.
    if (stopped == packets.size()) stopped = 0;
    // A send that would have had to wait is only a full queue; anything else ends it.
    if (!Is(err, kCanceled)) failed_.store(true, std::memory_order_relaxed);
  }
  uint64_t bytes = 0;
  for (size_t i = 0; i < stopped; ++i) bytes += packets[i].size();
  sent_packets_.fetch_add(stopped - too_large, std::memory_order_relaxed);
  sent_bytes_.fetch_add(bytes - too_large_bytes, std::memory_order_relaxed);
  drop(packets.size() - (stopped - too_large));
}

// Everything queued goes in one batch: one hand-over to the transport for a burst.
void ClientSender::writeLoop() {
  std::vector<Bytes> packets;
  std::vector<ByteView> views;
  session::SendScratch scratch;
  while (!failed_.load(std::memory_order_relaxed)) {
    auto first = outbound_.Receive(writer_ctx_);
    if (!first) return;
    packets.clear();
    packets.push_back(std::move(*first));
    while (packets.size() < kWriteBatch) {
      auto more = outbound_.TryReceive();
      if (!more) break;
      packets.push_back(std::move(*more));
    }
    views.assign(packets.begin(), packets.end());
    send(writer_ctx_, views, scratch);
  }
  // The sending failed for good: what is queued, or offered from now on, is dropped.
  outbound_.Close();
  while (outbound_.TryReceive()) drop(1);
}

// A packet larger than the path now carries is lost, as a router drops it; the
// client's packets shrink with its tunnel MTU.
bool ClientSender::tooLarge(const Error& err) {
  const auto* too_large = As<transport::DatagramTooLargeError>(err);
  if (too_large == nullptr) return false;
  // Padding keeps within what the path carries from now on.
  session_->LimitRecordSize(static_cast<int64_t>(too_large->MaxDatagramPayloadSize) -
                            static_cast<int64_t>(transport::quic::kMaxDatagramPrefix));
  return true;
}

}  // namespace brisdal::node
