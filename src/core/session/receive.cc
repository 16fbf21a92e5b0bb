// Receiving: reading records from the stream, from datagrams or from both, checking
// each one (authentication first, then replay) and handing it to dispatch.
#include <memory>
#include <mutex>
#include <optional>
#include <tuple>
#include <utility>

#include "base/errorf.h"
#include "core/packet/errors.h"
#include "core/packet/inner_frame.h"
#include "core/packet/wire_record.h"
#include "core/session/errors.h"
#include "core/session/session.h"

namespace brisdal::session {
namespace {

constexpr size_t kStreamBufferSize = 65536;
// Stream messages the reader may read ahead of the loop: a burst is taken without a
// wake-up per message, and a stopped loop keeps what was read for the next one.
constexpr size_t kStreamQueue = 16;
// Incomplete record data a stream may leave in the reassembly buffer.
constexpr size_t kMaxStreamBacklog = 131072;
// What the stream reader hands to the read loop; shared, so that the reader still holds
// a message the loop did not take.
struct ReadResult {
  Bytes data;
  Error err;
};
using SharedResult = std::shared_ptr<const ReadResult>;

// Lets the stream reader interrupt the loop's blocking datagram read: the loop reads
// datagrams with the armed token, and the reader cancels it after each hand-over.
class StreamBell {
 public:
  StreamBell() = default;
  StreamBell(const StreamBell&) = delete;
  StreamBell& operator=(const StreamBell&) = delete;
  ~StreamBell() {
    if (cancel_) cancel_();
  }

  // The token for the next datagram read; a fresh child of parent once the last one
  // rang. Arm before looking at the stream queue, so no hand-over goes unnoticed.
  Context Arm(const Context& parent) {
    MutexLock lock(mu_);
    if (!cancel_ || token_.Done()) {
      if (cancel_) cancel_();
      std::tie(token_, cancel_) = WithCancel(parent);
    }
    return token_;
  }

  void Ring() {
    CancelFunc cancel;
    {
      MutexLock lock(mu_);
      cancel = cancel_;
    }
    if (cancel) cancel();
  }

 private:
  Mutex mu_;
  Context token_ GUARDED_BY(mu_);
  CancelFunc cancel_ GUARDED_BY(mu_);
};

// Hands what Read returns to the loop, one message at a time, until the token ends or
// after it has delivered an error; closes the queue on the way out. A message read but
// not handed over when the token ends stays in unhanded, so that nothing read is lost.
void streamReader(const Context& ctx, transport::Conn& conn, Chan<SharedResult>& queue,
                  StreamBell& bell, SharedResult& unhanded) {
  for (;;) {
    Result<Bytes> got = conn.Read(ctx);
    const bool failed = !got;
    auto result = std::make_shared<const ReadResult>(
        ReadResult{failed ? Bytes() : std::move(*got), failed ? got.error() : Error()});
    if (!failed) unhanded = result;
    if (queue.Send(ctx, result)) break;
    unhanded.reset();
    bell.Ring();
    if (failed) break;
  }
  queue.Close();
}

// A context done from the start: a read with it takes only what has arrived already, so
// that the drained handler runs when nothing has.
Context arrivedOnly(const Context& parent) {
  auto [done, cancel] = WithCancel(parent);
  cancel();
  return done;
}

}  // namespace

Error Session::ReadLoop(const Context& ctx) {
  std::shared_ptr<transport::Conn> conn;
  std::shared_ptr<transport::DatagramConn> datagrams;
  {
    MutexLock lock(mu_);
    conn = conn_;
    datagrams = datagram_conn_;
  }
  if (!conn) return kNotEstablished;
  if (Error err = takeReadTurn(ctx)) return err;
  Error err = [&] {
    bool watched = false;
    {
      MutexLock lock(mu_);
      if (read_failure_) return read_failure_;
      watched = liveness_ && CanSendData(state_);
    }
    return watched ? readWatched(ctx, *conn, datagrams.get())
                   : readCarriers(ctx, *conn, datagrams.get());
  }();
  giveBackReadTurn();
  return err;
}

Error Session::readCarriers(const Context& ctx, transport::Conn& conn,
                            transport::DatagramConn* datagrams) {
  if (datagrams && datagrams->DatagramsEnabled()) return readLoopMultiplex(ctx, *datagrams);
  return readLoopStream(ctx, conn);
}

Error Session::takeReadTurn(const Context& ctx) { return read_turn_.Take(ctx); }

void Session::giveBackReadTurn() { read_turn_.Give(); }

void Session::keepReadFailure(const Error& err) {
  MutexLock lock(mu_);
  if (!read_failure_) read_failure_ = err;
}

Error Session::readLoopStream(const Context& ctx, transport::Conn& conn, bool* stopped_out) {
  ReadBuffers buffers = startBuffers();
  // Ended by ctx or the transport rather than by a bad record: what is buffered was
  // not processed yet and is kept for the next loop.
  bool stopped = false;
  auto stop = [&stopped](Error why) {
    stopped = true;
    return why;
  };
  Error err = [&] {
    if (Error bad = appendAndDrain(buffers, ByteView())) return bad;
    const Context arrived = arrivedOnly(ctx);
    bool handed_over = false;
    for (;;) {
      if (Error end = ctx.Err()) return stop(end);
      auto message = conn.Read(handed_over ? arrived : ctx);
      if (!message && handed_over) {
        handed_over = false;
        if (Error bad = dataDrained()) return bad;
        continue;
      }
      if (!message) return stop(message.error());
      if (Error bad = appendAndDrain(buffers, *message)) return bad;
      handed_over = true;
    }
  }();
  if (stopped) keepUnprocessed(std::move(buffers.stream));
  if (stopped_out) *stopped_out = stopped;
  return err;
}

// Datagrams are read on the loop's own thread, every one that waits at once, so the
// data path needs no hand-over between threads; the stream has a reader task that
// rings the loop out of its datagram read whenever it hands over a message.
Error Session::readLoopMultiplex(const Context& ctx, transport::DatagramConn& conn) {
  Chan<SharedResult> stream_results(kStreamQueue);
  StreamBell bell;
  SharedResult unhanded;
  ReadBuffers buffers = startBuffers();
  // Every datagram that waits is taken at once: one hand-over for a burst.
  std::vector<Bytes> datagrams;
  bool stopped = false;  // as in readLoopStream
  auto stop = [&stopped](Error why) {
    stopped = true;
    return why;
  };
  Error err;
  {
    // Destroyed after the token is cancelled: its destructor joins the reader.
    transport::TaskGroup readers;
    auto [child, cancel] = WithCancel(ctx);
    if (Error started = readers.Go([&, token = child] {
          streamReader(token, conn, stream_results, bell, unhanded);
        })) {
      cancel();
      return started;
    }
    err = [&, token = child] {
      if (Error bad = appendAndDrain(buffers, ByteView())) return bad;
      // What the stream reader handed over: its records, or the stream's end.
      auto take = [&](const SharedResult& message) {
        return message->err ? stop(message->err) : appendAndDrain(buffers, message->data);
      };
      const Context arrived = arrivedOnly(token);
      bool handed_over = false;
      for (;;) {
        if (Error end = token.Err()) return stop(end);
        const Context datagram_token = bell.Arm(token);
        // The stream comes first: it carries few messages, so it cannot starve the
        // datagrams, while a flood of datagrams must not hold back a REKEY_ACK.
        if (std::optional<SharedResult> message = stream_results.TryReceive()) {
          if (Error end = take(*message)) return end;
          handed_over = true;
          continue;
        }
        if (handed_over) {
          if (!conn.ReadDatagrams(arrived, datagrams)) {
            if (Error bad = processDatagrams(buffers, datagrams)) return bad;
            continue;
          }
          handed_over = false;
          if (Error bad = dataDrained()) return bad;
        }
        if (Error failed = conn.ReadDatagrams(datagram_token, datagrams)) {
          if (Error end = token.Err()) return stop(end);
          if (datagram_token.Done()) continue;  // the stream rang
          // The connection has ended, but what the peer wrote on the stream before
          // that (its CLOSE, say) may still be on its way through the stream reader,
          // which hands over all of it and then the end.
          for (;;) {
            auto message = stream_results.Receive(token);
            if (!message) return stop(token.Err() ? token.Err() : failed);
            if (Error end = take(*message)) return end;
          }
        }
        if (Error bad = processDatagrams(buffers, datagrams)) return bad;
        handed_over = true;
      }
    }();
    cancel();
  }
  if (stopped) {
    // What the reader read and the loop never took: the next read loop starts with it.
    Bytes& rest = buffers.stream;
    auto keep = [&rest](const SharedResult& left) {
      if (left) rest.insert(rest.end(), left->data.begin(), left->data.end());
    };
    while (std::optional<SharedResult> left = stream_results.TryReceive()) keep(*left);
    keep(unhanded);
    keepUnprocessed(std::move(rest));
  }
  return err;
}

Session::ReadBuffers Session::startBuffers() {
  ReadBuffers buffers;
  {
    MutexLock lock(mu_);
    buffers.stream = std::move(unprocessed_stream_);
    unprocessed_stream_.clear();
  }
  buffers.stream.reserve(kStreamBufferSize);
  buffers.plaintext.reserve(kStreamBufferSize);
  return buffers;
}

void Session::keepUnprocessed(Bytes stream) {
  MutexLock lock(mu_);
  unprocessed_stream_ = std::move(stream);
}

Error Session::appendAndDrain(ReadBuffers& buffers, ByteView message) {
  Bytes& backlog = buffers.stream;
  if (backlog.empty()) {
    // The common case, one whole record per message: no copy into the buffer.
    auto rest = drainWireBuffer(buffers, message);
    if (!rest) return rest.error();
    backlog.assign(rest->begin(), rest->end());
  } else {
    backlog.insert(backlog.end(), message.begin(), message.end());
    auto rest = drainWireBuffer(buffers, backlog);
    if (!rest) return rest.error();
    backlog.erase(backlog.begin(), backlog.end() - static_cast<ptrdiff_t>(rest->size()));
  }
  if (backlog.size() > kMaxStreamBacklog) return packet::kFrameExceedsMaximumSize;
  return Error();
}

Result<ByteView> Session::drainWireBuffer(ReadBuffers& buffers, ByteView data) {
  while (!data.empty()) {
    auto record = packet::DecodeWireRecord(data);
    if (!record) {
      if (record.error() == packet::kFrameTooShort) break;  // the rest comes later
      return Fail(record.error());
    }
    const ByteView rest = record->Rest;
    if (Error err =
            processRecord(buffers, record->Epoch, record->Sequence, record->Ciphertext, false)) {
      return Fail(err);
    }
    data = rest;
  }
  return data;
}

Error Session::processDatagrams(ReadBuffers& buffers, const std::vector<Bytes>& datagrams) {
  if (datagrams.size() >= kParallelRecords) return processDatagramBatch(buffers, datagrams);
  for (const Bytes& datagram : datagrams) {
    if (Error bad = processDatagramWire(buffers, datagram)) return bad;
  }
  return Error();
}

Result<packet::WireRecord> Session::decodeDatagram(ByteView datagram) {
  auto record = packet::DecodeWireRecord(datagram);
  if (record && !record->Rest.empty()) return Fail(packet::kFrameExceedsMaximumSize);
  return record;
}

size_t Session::openedSize(ByteView ciphertext) {
  return ciphertext.size() >= keys::kTagSize ? ciphertext.size() - keys::kTagSize : 0;
}

Error Session::processDatagramWire(ReadBuffers& buffers, ByteView datagram) {
  auto record = decodeDatagram(datagram);
  if (!record) return record.error();
  return processRecord(buffers, record->Epoch, record->Sequence, record->Ciphertext, true);
}

// The record is opened outside the lock, so that a sender sealing on another thread
// never waits for it; the replay check then runs under the lock against the window of
// the record's epoch as it stands by then.
Error Session::processRecord(ReadBuffers& buffers, uint32_t epoch, uint64_t sequence,
                             ByteView ciphertext, bool is_datagram) {
  std::shared_ptr<const keys::AEADContext> aead;
  {
    MutexLock lock(mu_);
    auto opener = openerLocked(epoch, is_datagram);
    if (!opener) return opener.error();
    if (!*opener) return Error();
    aead = std::move(*opener);
  }
  return openAndAccept(buffers.plaintext, *aead, epoch, sequence, ciphertext, is_datagram);
}

Result<std::shared_ptr<const keys::AEADContext>> Session::openerLocked(uint32_t epoch,
                                                                       bool is_datagram) {
  if (is_datagram && isExpiredEpochDatagramLocked(epoch)) {
    ++stale_datagram_drops_;
    return nullptr;
  }
  auto side = recvContextLocked(epoch);
  if (!side) {
    if (is_datagram && isEarlyDatagramLocked(epoch)) {
      ++early_datagram_drops_;
      return nullptr;
    }
    return Fail(side.error());
  }
  return side->aead;
}

Error Session::openAndAccept(Bytes& plaintext, const keys::AEADContext& aead, uint32_t epoch,
                             uint64_t sequence, ByteView ciphertext, bool is_datagram) {
  plaintext.resize(openedSize(ciphertext));
  if (Error err = aead.OpenTo(plaintext, epoch, sequence, ciphertext)) {
    return Errorf("%w: %v", keys::kAEADAuthenticationFailed, err);
  }
  {
    MutexLock lock(mu_);
    auto admitted = admitOpenedLocked(epoch, sequence, plaintext.size(), is_datagram);
    if (!admitted) return admitted.error();
    if (!*admitted) return Error();
  }
  return dispatchOpened(plaintext, is_datagram);
}

Result<bool> Session::admitOpenedLocked(uint32_t epoch, uint64_t sequence, size_t plaintext_size,
                                        bool is_datagram) {
  auto side = recvContextLocked(epoch);
  if (!side) return Fail(side.error());
  if (Error err = side->window->CheckAndMark(epoch, sequence)) {
    // The datagram path may duplicate and delay what it carries: once the peer has
    // been authenticated, such a datagram is dropped. The stream never duplicates
    // (its transport authenticates it too), but datagrams sealed after one of its
    // records can overtake it by more than the window when the tunnel is busy: a
    // stream record below the window is late, not replayed.
    if (is_datagram && CanSendData(state_)) {
      ++stale_datagram_drops_;
      return false;
    }
    if (is_datagram || !Is(err, replay::kSequenceTooOld)) {
      return Fail(Errorf("%w: %v", replay::kReplayDetected, err));
    }
  }
  ++recv_packets_;
  recv_bytes_ += plaintext_size;
  if (liveness_) liveness_->Received(is_datagram);
  return true;
}

Error Session::dispatchOpened(ByteView plaintext, bool is_datagram) {
  auto frame = packet::DecodeInner(plaintext);
  if (!frame) return frame.error();
  return handleMessage(frame->Type, frame->Payload, is_datagram);
}

Result<Session::RecvSide> Session::recvContextLocked(uint32_t epoch) {
  if (!recv_aead_) return Fail(kAuthRequired);
  if (epoch == epoch_) return RecvSide{recv_aead_, recv_replay_.get()};
  if (prev_recv_aead_ && prev_replay_ && epoch == prev_epoch_) {
    if (prev_deadline_ && Clock::now() > *prev_deadline_) {
      prev_recv_aead_.reset();
      prev_replay_.reset();
      return Fail(Errorf("%w: previous epoch expired", keys::kAEADAuthenticationFailed));
    }
    return RecvSide{prev_recv_aead_, prev_replay_.get()};
  }
  return Fail(Errorf("%w: unknown epoch %d", keys::kAEADAuthenticationFailed, epoch));
}

bool Session::isExpiredEpochDatagramLocked(uint32_t epoch) const {
  if (!CanSendData(state_) || epoch >= epoch_) return false;
  // The previous epoch opens within its grace; an older one never will again: a
  // datagram held up on the path across two rekeys is lost, as the path could have
  // lost it, instead of ending the session.
  const bool previous_open = prev_recv_aead_ && epoch == prev_epoch_ &&
                             !(prev_deadline_ && Clock::now() > *prev_deadline_);
  return !previous_open;
}

bool Session::isEarlyDatagramLocked(uint32_t epoch) const {
  return rekey_pending_ && rekey_pending_->initiated && epoch == rekey_pending_->newEpoch;
}

}  // namespace brisdal::session
