// Sending: every message becomes one sealed wire record, built in a single buffer
// (header, inner frame sealed in place, tag). The session lock covers only the choice
// of keys, sequence number and route; building, sealing and writing happen outside it.
#include <limits>
#include <span>
#include <utility>

#include "base/errorf.h"
#include "base/select.h"
#include "core/packet/errors.h"
#include "core/packet/inner_frame.h"
#include "core/packet/wire_record.h"
#include "core/session/errors.h"
#include "core/session/session.h"

namespace brisdal::session {
namespace {

using control::MessageType;

// The last sequence number handed out is 2^64 - 3; the two above it are never used.
constexpr uint64_t kSendSeqLimit = std::numeric_limits<uint64_t>::max() - 1;

// A record buffer holding the encoded inner frame where the ciphertext goes, with
// room for the header before it and the tag after it.
Result<Bytes> newRecord(MessageType type, ByteView payload, ByteView padding) {
  // The size is checked before the buffer is allocated: the payload's size is the
  // caller's, and may be anything.
  if (payload.size() > packet::kMaxInnerFrameSize ||
      padding.size() > packet::kMaxInnerFrameSize - payload.size()) {
    return Fail(packet::kFrameExceedsMaximumSize);
  }
  const size_t inner = packet::kInnerHeaderSize + payload.size() + padding.size();
  Bytes record(packet::kWireHeaderSize + inner + keys::kTagSize);
  std::span<uint8_t> frame(record.data() + packet::kWireHeaderSize, inner);
  if (Error err = packet::EncodeInnerTo(frame, type, payload, padding)) return Fail(err);
  return record;
}

// Seals the inner frame in place and writes the header.
Error sealRecord(Bytes& record, const keys::AEADContext& aead, uint32_t epoch, uint64_t sequence) {
  const size_t sealed_size = record.size() - packet::kWireHeaderSize;
  std::span<uint8_t> sealed(record.data() + packet::kWireHeaderSize, sealed_size);
  const ByteView frame(sealed.data(), sealed_size - keys::kTagSize);
  if (Error err = aead.SealTo(sealed, epoch, sequence, frame)) return err;
  std::span<uint8_t, packet::kWireHeaderSize> header(record.data(), packet::kWireHeaderSize);
  return packet::EncodeWireHeader(header, epoch, sequence, sealed_size);
}

}  // namespace

Error Session::SendData(const Context& ctx, ByteView payload) {
  return sendEncrypted(ctx, MessageType::kData, payload);
}

Error Session::SendAuth(const Context& ctx, ByteView payload) {
  return sendEncrypted(ctx, MessageType::kAuth, payload);
}

Error Session::SendPing(const Context& ctx) {
  return sendEncrypted(ctx, MessageType::kPing, ByteView());
}

Error Session::SendControl(const Context& ctx, MessageType type, ByteView payload) {
  return sendEncrypted(ctx, type, payload);
}

// The record is built before the lock is taken and sealed after it is released: under
// the lock are only the checks, the sequence number, the counters and the route, so
// that a read loop opening records on another thread never waits for a seal. Errors
// come in the same order as if all of it ran under the lock.
Error Session::sendEncrypted(const Context& ctx, MessageType type, ByteView payload,
                             bool data_carrier) {
  Result<Bytes> record = buildPadding(cfg_.PaddingPolicy, cfg_.MTU, payload.size())
                             .and_then([&](const Bytes& padding) {
                               return newRecord(type, payload, padding);
                             });
  std::shared_ptr<const keys::AEADContext> aead;
  uint32_t epoch = 0;
  uint64_t sequence = 0;
  Route route;
  std::optional<Bytes> rekey;
  uint32_t rekey_epoch = 0;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (type == MessageType::kData && !CanSendData(state_)) return kNotEstablished;
    if (type == MessageType::kAuth && !CanSendAuth(state_)) {
      return Errorf("%w: auth in state %s", kInvalidStateTransition, String(state_));
    }
    if (!send_aead_) return kAuthRequired;
    if (!record) return record.error();
    auto allocated = allocateSendSeqLocked();
    if (!allocated) return allocated.error();
    aead = send_aead_;
    epoch = epoch_;
    sequence = *allocated;
    ++send_packets_;
    send_bytes_ += payload.size();
    ++total_sent_packets_;
    total_sent_bytes_ += payload.size();
    auto started = maybeStartRekeyLocked();
    if (!started) return started.error();
    if (*started) {
      rekey = std::move(*started);
      rekey_epoch = rekey_pending_->newEpoch;
    }
    route = routeLocked(epoch_);
    route.dataCarrier = data_carrier;
    if (liveness_) {
      const bool on_datagram = (type == MessageType::kData || data_carrier) && data_on_datagrams_;
      liveness_->Sent(on_datagram, [] { return Clock::now(); });
    }
  }
  Error err = sealAndWrite(ctx, route, *aead, epoch, sequence, type, *record);
  if (rekey) sendRekeyAsync(std::move(*rekey), rekey_epoch);
  return err;
}

Error Session::sendSealed(const Context& ctx, const keys::AEADContext* aead, uint32_t epoch,
                          uint64_t sequence, MessageType type, ByteView payload) {
  if (aead == nullptr) return kAuthRequired;
  auto record = newRecord(type, payload, ByteView());
  if (!record) return record.error();
  Route route;
  {
    std::lock_guard<std::mutex> lock(mu_);
    route = routeLocked(epoch);
  }
  return sealAndWrite(ctx, route, *aead, epoch, sequence, type, *record);
}

Error Session::sealAndWrite(const Context& ctx, const Route& route, const keys::AEADContext& aead,
                            uint32_t epoch, uint64_t sequence, MessageType type,
                            Bytes& record) const {
  if (Error err = sealRecord(record, aead, epoch, sequence)) return err;
  return writeWire(ctx, route, type, record);
}

Result<uint64_t> Session::allocateSendSeqLocked() {
  if (send_seq_ >= kSendSeqLimit) {
    failClosedLocked();
    return Fail(kSendSeqExhausted);
  }
  return send_seq_++;
}

Session::Route Session::routeLocked(uint32_t epoch) const {
  Route route{conn_, datagram_conn_, nullptr, cfg_.ForceStreamData};
  if (ack_gate_ && ack_gate_epoch_ == epoch) route.streamGate = ack_gate_;
  return route;
}

Error Session::writeWire(const Context& ctx, const Route& route, MessageType type,
                         ByteView record) const {
  if (!route.conn) return kNotEstablished;
  if ((type == MessageType::kData || route.dataCarrier) && !route.forceStream &&
      route.datagrams && route.datagrams->DatagramsEnabled()) {
    return route.datagrams->WriteDatagram(ctx, record);
  }
  if (route.streamGate) {
    auto opened = Select(ctx, Recv(route.streamGate.get(), [](std::optional<bool>) {}));
    if (!opened) return opened.error();
    if (closed_.Done()) return kSessionClosed;
  }
  return route.conn->Write(ctx, record);
}

}  // namespace brisdal::session
