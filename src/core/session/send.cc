// Sending: every message becomes one sealed wire record, built in a single buffer
// (header, inner frame sealed in place, tag). The session lock covers only the choice
// of keys, sequence number and route; building, sealing and writing happen outside it.
#include <limits>
#include <mutex>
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

// The size is checked before a buffer is sized: the payload's size is the caller's,
// and may be anything.
Error checkRecordSize(size_t payload, size_t padding) {
  if (payload > packet::kMaxInnerFrameSize || padding > packet::kMaxInnerFrameSize - payload) {
    return packet::kFrameExceedsMaximumSize;
  }
  return Error();
}

size_t recordSize(size_t payload, size_t padding) {
  return packet::kWireHeaderSize + packet::kInnerHeaderSize + payload + padding + keys::kTagSize;
}

// A record buffer holding the encoded inner frame where the ciphertext goes, with
// room for the header before it and the tag after it.
Result<Bytes> newRecord(MessageType type, ByteView payload, ByteView padding) {
  if (Error err = checkRecordSize(payload.size(), padding.size())) return Fail(err);
  Bytes record(recordSize(payload.size(), padding.size()));
  std::span<uint8_t> frame(record.data() + packet::kWireHeaderSize,
                           record.size() - packet::kWireHeaderSize - keys::kTagSize);
  if (Error err = packet::EncodeInnerTo(frame, type, payload, padding)) return Fail(err);
  return record;
}

// Seals the inner frame of the record in place and writes the header.
Error sealRecord(std::span<uint8_t> record, const keys::AEADContext& aead, uint32_t epoch,
                 uint64_t sequence) {
  const size_t sealed_size = record.size() - packet::kWireHeaderSize;
  std::span<uint8_t> sealed(record.data() + packet::kWireHeaderSize, sealed_size);
  const ByteView frame(sealed.data(), sealed_size - keys::kTagSize);
  if (Error err = aead.SealTo(sealed, epoch, sequence, frame)) return err;
  std::span<uint8_t, packet::kWireHeaderSize> header(record.data(), packet::kWireHeaderSize);
  return packet::EncodeWireHeader(header, epoch, sequence, sealed_size);
}

}  // namespace

void Session::LimitRecordSize(int64_t limit) {
  if (limit < 1 || limit > 65535) return;
  // As the MTU means it: a bound outside 1..65535 is none.
  const auto bound = [](int64_t m) { return m >= 1 && m <= 65535 ? m : 65536; };
  int64_t current = record_limit_.load(std::memory_order_relaxed);
  while (limit < bound(current) &&
         !record_limit_.compare_exchange_weak(current, limit, std::memory_order_relaxed)) {
  }
}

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
  Result<Bytes> record = buildPadding(cfg_.PaddingPolicy, recordLimit(), payload.size())
                             .and_then([&](const Bytes& padding) {
                               return newRecord(type, payload, padding);
                             });
  auto admitted = admit(type, 1, payload.size(), record ? Error() : record.error(), data_carrier);
  if (!admitted) return admitted.error();
  Error err = sealRecord(*record, *admitted->aead, admitted->epoch, admitted->firstSequence);
  if (!err) err = writeWire(ctx, admitted->route, type, *record);
  if (admitted->rekey) sendRekeyAsync(std::move(*admitted->rekey), admitted->rekeyEpoch);
  return err;
}

Result<Session::Admitted> Session::admit(MessageType type, size_t count, size_t payload_bytes,
                                         const Error& build_error, bool data_carrier) {
  MutexLock lock(mu_);
  if (type == MessageType::kData && !CanSendData(state_)) return Fail(kNotEstablished);
  if (type == MessageType::kAuth && !CanSendAuth(state_)) {
    return Fail(Errorf("%w: auth in state %s", kInvalidStateTransition, String(state_)));
  }
  if (!send_aead_) return Fail(kAuthRequired);
  if (build_error) return Fail(build_error);
  if (send_seq_ >= kSendSeqLimit || kSendSeqLimit - send_seq_ < count) {
    failClosedLocked();
    return Fail(kSendSeqExhausted);
  }
  Admitted a{send_aead_, epoch_, send_seq_, {}, std::nullopt, 0};
  send_seq_ += count;
  send_packets_ += count;
  send_bytes_ += payload_bytes;
  total_sent_packets_ += count;
  total_sent_bytes_ += payload_bytes;
  auto started = maybeStartRekeyLocked();
  if (!started) return Fail(started.error());
  if (*started) {
    a.rekey = std::move(*started);
    a.rekeyEpoch = rekey_pending_->newEpoch;
  }
  a.route = routeLocked(epoch_);
  a.route.dataCarrier = data_carrier;
  if (liveness_) {
    const bool on_datagram = (type == MessageType::kData || data_carrier) && data_on_datagrams_;
    liveness_->Sent(on_datagram, [] { return Clock::now(); });
  }
  return a;
}

Error Session::SendDataBatch(const Context& ctx, std::span<const ByteView> payloads,
                             SendScratch& scratch, const RefusedHandler& refused) {
  if (payloads.empty()) return Error();
  size_t payload_bytes = 0;
  const Error built = buildDataRecords(payloads, scratch, payload_bytes);
  auto admitted = admit(MessageType::kData, payloads.size(), payload_bytes, built);
  if (!admitted) return admitted.error();
  Error err = sealBatch(*admitted, scratch);
  if (!err) err = writeBatch(ctx, admitted->route, scratch, refused);
  if (admitted->rekey) sendRekeyAsync(std::move(*admitted->rekey), admitted->rekeyEpoch);
  return err;
}

// One buffer for every record of the batch, each padded in place: no allocation once
// the buffers have grown to the batches' size.
Error Session::buildDataRecords(std::span<const ByteView> payloads, SendScratch& scratch,
                                size_t& payload_bytes) const {
  scratch.buffer.clear();
  scratch.records.clear();
  std::vector<size_t>& ends = scratch.ends;
  ends.clear();
  for (const ByteView payload : payloads) {
    auto padding = paddingLength(cfg_.PaddingPolicy, recordLimit(), payload.size());
    if (!padding) return padding.error();
    if (Error err = checkRecordSize(payload.size(), *padding)) return err;
    const size_t at = scratch.buffer.size();
    scratch.buffer.resize(at + recordSize(payload.size(), *padding));
    const std::span<uint8_t> frame(scratch.buffer.data() + at + packet::kWireHeaderSize,
                                   packet::kInnerHeaderSize + payload.size() + *padding);
    const std::span<uint8_t> pad = frame.last(*padding);
    if (Error err = fillPadding(pad)) return err;
    if (Error err = packet::EncodeInnerTo(frame, MessageType::kData, payload, pad)) return err;
    ends.push_back(scratch.buffer.size());
    payload_bytes += payload.size();
  }
  size_t at = 0;
  for (const size_t end : ends) {
    scratch.records.emplace_back(scratch.buffer.data() + at, end - at);
    at = end;
  }
  return Error();
}

// Each record has its own sequence number and place in the buffer, so records seal
// independently; the batch is written only once every one is sealed, which keeps them
// in sequence order on the way to the transport.
Error Session::sealBatch(const Admitted& admitted, SendScratch& scratch) const {
  std::vector<std::span<uint8_t>>& records = scratch.records;
  const auto seal = [&](size_t i) {
    return sealRecord(records[i], *admitted.aead, admitted.epoch, admitted.firstSequence + i);
  };
  if (records.size() < kParallelRecords) {
    for (size_t i = 0; i < records.size(); ++i) {
      if (Error err = seal(i)) return err;
    }
    return Error();
  }
  // Sealing fails only when OpenSSL runs out of memory: the first record's failure wins.
  std::mutex failure_mu;
  size_t failed_at = records.size();
  Error failure;
  workers_->ForEach(records.size(), kGrain, [&](size_t i) {
    Error err = seal(i);
    if (!err) return;
    std::lock_guard<std::mutex> lock(failure_mu);
    if (i < failed_at) {
      failed_at = i;
      failure = err;
    }
  });
  return failure;
}

// Datagrams go together; one the transport refuses is the caller's to judge.
Error Session::writeBatch(const Context& ctx, const Route& route, SendScratch& scratch,
                          const RefusedHandler& refused) const {
  if (!route.conn) return kNotEstablished;
  scratch.views.assign(scratch.records.begin(), scratch.records.end());
  if (route.forceStream || !route.datagrams || !route.datagrams->DatagramsEnabled()) {
    for (const ByteView record : scratch.views) {
      if (Error err = writeWire(ctx, route, MessageType::kData, record)) return err;
    }
    return Error();
  }
  std::span<const ByteView> rest(scratch.views);
  size_t base = 0;
  while (!rest.empty()) {
    size_t written = 0;
    Error err = route.datagrams->WriteDatagrams(ctx, rest, written);
    if (!err) return Error();
    if (!refused || !refused(base + written, err)) return err;
    base += written + 1;
    rest = rest.subspan(written + 1);
  }
  return Error();
}

Error Session::sendSealed(const Context& ctx, const keys::AEADContext* aead, uint32_t epoch,
                          uint64_t sequence, MessageType type, ByteView payload) {
  if (aead == nullptr) return kAuthRequired;
  auto record = newRecord(type, payload, ByteView());
  if (!record) return record.error();
  Route route;
  {
    MutexLock lock(mu_);
    route = routeLocked(epoch);
  }
  if (Error err = sealRecord(*record, *aead, epoch, sequence)) return err;
  return writeWire(ctx, route, type, *record);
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
