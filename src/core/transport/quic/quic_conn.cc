#include "core/transport/quic/quic_conn.h"

#include "base/errorf.h"
#include "core/transport/quic/datagram_error.h"
#include "core/transport/quic/varint.h"
#include "core/transport/frame_reader.h"

namespace brisdal::transport::quic {
namespace {

// The request stream's quarter ID (0) costs one byte in front of each datagram.
constexpr size_t kDatagramPrefix = 1;

std::optional<Context::Clock::time_point> earliest(const Context& ctx, const Deadline* d) {
  const auto c = ctx.Deadline();
  if (d == nullptr || !*d) return c;
  return c ? std::min(*c, **d) : **d;
}

}  // namespace

QuicConn::QuicConn(std::shared_ptr<Endpoint> endpoint, std::shared_ptr<Connection> conn,
                   bool owns_endpoint, bool datagrams)
    : endpoint_(std::move(endpoint)),
      conn_(std::move(conn)),
      owns_endpoint_(owns_endpoint),
      datagrams_(datagrams) {}

QuicConn::~QuicConn() { (void)Close(); }

template <class Ready>
Error QuicConn::waitLocked(MutexLock& lock, std::condition_variable& cv,
                           const Context& ctx, const Deadline* deadline, Ready ready) {
  for (;;) {
    // Close ends everything at once; a peer's end only once what it sent is taken.
    if (closed_.load()) return kConnClosed;
    if (ready()) return Error();
    if (conn_->FailureLocked()) return conn_->FailureLocked();
    if (Error err = ctx.Err()) return err;
    const auto limit = earliest(ctx, deadline);
    if (limit && *limit <= Context::Clock::now()) {
      return ctx.Deadline() == limit ? kDeadlineExceeded : kTimeout;
    }
    if (limit) {
      (void)lock.WaitUntil(cv, *limit);
    } else {
      lock.Wait(cv);
    }
  }
}

Error QuicConn::Close() {
  if (closed_.exchange(true)) return Error();
  {
    MutexLock lock(endpoint_->Mutex());
    // Blocked calls see closed_ now. What was written still goes out, as on a TCP
    // close, unless the peer takes too long to acknowledge it.
    conn_->NotifyAll();
    conn_->ShutdownWriteLocked();
    endpoint_->Wake();
    const auto until = Context::Clock::now() + kCloseFlushTimeout;
    while (wrote_ && !conn_->FlushedLocked() && !conn_->FailureLocked()) {
      if (!lock.WaitUntil(conn_->Writable(), until)) break;
    }
    conn_->CloseLocked("closed", kConnClosed);
  }
  endpoint_->Wake();
  if (owns_endpoint_) endpoint_->Stop();
  return Error();
}

Error QuicConn::SetReadDeadline(Deadline deadline) {
  MutexLock lock(endpoint_->Mutex());
  read_deadline_ = deadline;
  conn_->NotifyAll();
  return Error();
}

Error QuicConn::SetWriteDeadline(Deadline deadline) {
  MutexLock lock(endpoint_->Mutex());
  write_deadline_ = deadline;
  conn_->NotifyAll();
  return Error();
}

template <class Ready>
Error QuicConn::await(std::condition_variable& cv, const Context& ctx, const Deadline* deadline,
                      Ready ready) {
  {
    // Most calls find what they need at once: no callback to register.
    MutexLock lock(endpoint_->Mutex());
    if (!closed_.load() && ready()) return Error();
  }
  // Registered before the lock is taken: the callback takes it.
  ContextCallback on_done = ctx.OnDone([this] {
    MutexLock lock(endpoint_->Mutex());
    conn_->NotifyAll();
  });
  MutexLock lock(endpoint_->Mutex());
  return waitLocked(lock, cv, ctx, deadline, ready);
}

Result<Bytes> QuicConn::Read(const Context& ctx) {
  std::optional<Bytes> message;
  Error failed;
  Error err = await(conn_->StreamReadable(), ctx, &read_deadline_, [&] {
    auto next = conn_->NextMessageLocked();
    if (!next) failed = next.error();
    if (next && *next) message = std::move(**next);
    return failed || message;
  });
  if (err) return Fail(err);
  if (failed) return Fail(failed);
  return std::move(*message);
}

Error QuicConn::Write(const Context& ctx, ByteView message) {
  if (message.empty() || message.size() > kMaxMessageSize) {
    return InvalidFrameLength(message.size());
  }
  Error failed;
  // await runs it under the endpoint's lock.
  auto queued = [&]() REQUIRES(endpoint_->Mutex()) {
    if (deadLocked(failed)) return true;
    if (conn_->UnackedLocked() >= kMaxUnacked) return false;
    conn_->QueueMessageLocked(message);
    wrote_ = true;
    return true;
  };
  Error err = await(conn_->Writable(), ctx, &write_deadline_, queued);
  if (err) return err;
  if (failed) return failed;
  endpoint_->Wake();
  return Error();
}

// A write on a connection that has ended would only fill a queue nobody sends: it
// fails with why the connection ended, so that the keepalive and the pumps see a
// broken path.
bool QuicConn::deadLocked(Error& failed) const {
  failed = conn_->FailureLocked();
  return static_cast<bool>(failed);
}

Result<Bytes> QuicConn::ReadDatagram(const Context& ctx) {
  if (!datagrams_) return Read(ctx);
  std::optional<Bytes> datagram;
  Error err = await(conn_->DatagramReadable(), ctx, &read_deadline_, [&] {
    datagram = conn_->NextDatagramLocked();
    return datagram.has_value();
  });
  if (err) return Fail(err);
  return std::move(*datagram);
}

Error QuicConn::ReadDatagrams(const Context& ctx, std::vector<Bytes>& batch) {
  if (!datagrams_) return DatagramConn::ReadDatagrams(ctx, batch);
  Error err = await(conn_->DatagramReadable(), ctx, &read_deadline_, [&] {
    conn_->TakeDatagramsLocked(batch);
    return !batch.empty();
  });
  if (err) batch.clear();
  return err;
}

bool QuicConn::queueDatagramLocked(ByteView datagram, Error& failed, size_t& max,
                                   bool& too_large) {
  if (deadLocked(failed)) return true;
  max = conn_->MaxDatagramPayloadLocked();
  too_large = datagram.size() + kDatagramPrefix > max;
  return too_large || conn_->QueueDatagramLocked(datagram);
}

Error QuicConn::writeDatagramLocked(MutexLock& lock, const Context& ctx,
                                    ByteView datagram) {
  if (datagram.empty() || datagram.size() > kMaxMessageSize) {
    return Errorf("invalid datagram length %d", datagram.size());
  }
  if (closed_.load()) return kConnClosed;
  size_t max = 0;
  bool too_large = false;
  Error failed;
  if (!queueDatagramLocked(datagram, failed, max, too_large)) {
    // The queue is full: the I/O thread empties it while this waits.
    lock.Unlock();
    endpoint_->Wake();
    Error err = await(conn_->Writable(), ctx, &write_deadline_, [&] {
      return queueDatagramLocked(datagram, failed, max, too_large);
    });
    lock.Lock();
    if (err) return err;
  }
  if (failed) return failed;
  if (too_large) return MakeError<DatagramTooLargeError>(max);
  return Error();
}

Error QuicConn::WriteDatagram(const Context& ctx, ByteView datagram) {
  if (!datagrams_) return Write(ctx, datagram);
  size_t written = 0;
  return WriteDatagrams(ctx, std::span<const ByteView>(&datagram, 1), written);
}

Error QuicConn::WriteDatagrams(const Context& ctx, std::span<const ByteView> datagrams,
                               size_t& written) {
  if (!datagrams_) return DatagramConn::WriteDatagrams(ctx, datagrams, written);
  written = 0;
  Error err;
  {
    MutexLock lock(endpoint_->Mutex());
    while (written < datagrams.size()) {
      if ((err = writeDatagramLocked(lock, ctx, datagrams[written]))) break;
      ++written;
    }
  }
  // A lone datagram (a ping, an acknowledgement) leaves from this thread, sparing the
  // hand-over to the I/O thread; a batch (bulk traffic) goes to the I/O thread, which
  // builds and sends it while this thread seals the next one.
  if (written == 1 && datagrams.size() == 1) {
    endpoint_->Push();
  } else if (written > 0) {
    endpoint_->Wake();
  }
  return err;
}

}  // namespace brisdal::transport::quic
