#include "core/transport/mem_pair.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <random>
#include <vector>

#include "base/errorf.h"

namespace brisdal::transport {

const Error kClosedPipe = Error::New("io: read/write on closed pipe");

using Clock = Context::Clock;

struct MemConn::Direction {
  struct Item {
    Bytes data;
    Clock::time_point ready;
  };
  struct Held {
    Bytes data;
    int remaining;  // deliveries still to overtake it
  };

  Direction(size_t stream_cap, size_t datagram_cap)
      : stream_capacity(stream_cap), datagram_capacity(datagram_cap) {}

  const size_t stream_capacity;
  const size_t datagram_capacity;

  std::mutex mu;
  // Every field below is guarded by mu.
  std::condition_variable readable;  // an item arrived, an end closed, a deadline moved
  std::condition_variable writable;  // room appeared, an end closed, a deadline moved
  std::deque<Item> stream;
  std::deque<Item> datagrams;
  std::vector<Held> held;
  bool writer_closed = false;
  bool reader_closed = false;
  Deadline read_deadline;
  Deadline write_deadline;
  std::chrono::nanoseconds delay{0};
  DatagramFilter filter;
};

namespace {

using Direction = MemConn::Direction;

// Until the first wait, a call registers nothing with its context; once it must wait,
// the context's end wakes the condition it waits on.
class ContextWake {
 public:
  // Registers on first use; the lock is released meanwhile (the callback may run at
  // once and takes the same mutex). Returns true when it registered just now: the
  // caller then checks again before waiting.
  bool Register(std::unique_lock<std::mutex>& lock, const Context& ctx,
                std::condition_variable& cv) {
    if (registered_) return false;
    registered_ = true;
    lock.unlock();
    std::mutex* mu = lock.mutex();
    callback_ = ctx.OnDone([mu, &cv] {
      std::lock_guard<std::mutex> guard(*mu);
      cv.notify_all();
    });
    lock.lock();
    return true;
  }

 private:
  bool registered_ = false;
  ContextCallback callback_;
};

void waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
               std::optional<Clock::time_point> when) {
  if (when) {
    cv.wait_until(lock, *when);
  } else {
    cv.wait(lock);
  }
}

std::optional<Clock::time_point> earlier(std::optional<Clock::time_point> a, Clock::time_point b) {
  return a ? std::min(*a, b) : b;
}

void enqueueDatagramLocked(Direction& d, ByteView datagram, Clock::time_point ready) {
  const DatagramFate fate = d.filter ? d.filter(datagram) : DatagramFate{};
  switch (fate.What) {
    case DatagramFate::Action::kDrop: return;
    case DatagramFate::Action::kHold:
      d.held.push_back({Bytes(datagram.begin(), datagram.end()), std::max(fate.HoldFor, 1)});
      return;
    case DatagramFate::Action::kDuplicate:
      d.datagrams.push_back({Bytes(datagram.begin(), datagram.end()), ready});
      [[fallthrough]];
    case DatagramFate::Action::kDeliver:
      d.datagrams.push_back({Bytes(datagram.begin(), datagram.end()), ready});
      break;
  }
  // Held datagrams go out once enough later ones have overtaken them.
  for (auto it = d.held.begin(); it != d.held.end();) {
    if (--it->remaining > 0) {
      ++it;
      continue;
    }
    d.datagrams.push_back({std::move(it->data), ready});
    it = d.held.erase(it);
  }
}

}  // namespace

MemConn::MemConn(std::shared_ptr<Direction> in, std::shared_ptr<Direction> out, bool datagrams,
                 transport::Profile profile, NetAddr local, NetAddr remote)
    : in_(std::move(in)),
      out_(std::move(out)),
      datagrams_(datagrams),
      profile_(std::move(profile)),
      local_(std::move(local)),
      remote_(std::move(remote)) {}

MemConn::~MemConn() { (void)Close(); }

Error MemConn::Close() {
  {
    std::lock_guard<std::mutex> lock(in_->mu);
    in_->reader_closed = true;
    in_->readable.notify_all();
    in_->writable.notify_all();
  }
  std::lock_guard<std::mutex> lock(out_->mu);
  out_->writer_closed = true;
  out_->readable.notify_all();
  out_->writable.notify_all();
  return Error();
}

Result<Bytes> MemConn::Read(const Context& ctx) { return read(ctx, false); }

Result<Bytes> MemConn::ReadDatagram(const Context& ctx) { return read(ctx, datagrams_); }

Error MemConn::Write(const Context& ctx, ByteView message) { return write(ctx, message, false); }

Error MemConn::WriteDatagram(const Context& ctx, ByteView datagram) {
  return write(ctx, datagram, datagrams_);
}

Result<Bytes> MemConn::read(const Context& ctx, bool datagram) {
  Direction& d = *in_;
  ContextWake wake;
  std::unique_lock<std::mutex> lock(d.mu);
  std::deque<Direction::Item>& queue = datagram ? d.datagrams : d.stream;
  for (;;) {
    if (d.reader_closed) return Fail(kConnClosed);
    if (Error err = ctx.Err()) return Fail(err);
    const auto now = Clock::now();
    if (d.read_deadline && now >= *d.read_deadline) return Fail(kTimeout);
    std::optional<Clock::time_point> wake_at = d.read_deadline;
    if (!queue.empty()) {
      if (queue.front().ready <= now) {
        Bytes data = std::move(queue.front().data);
        queue.pop_front();
        d.writable.notify_all();
        return data;
      }
      wake_at = earlier(wake_at, queue.front().ready);
    } else if (d.writer_closed) {
      return Fail(kEOF);
    }
    if (wake.Register(lock, ctx, d.readable)) continue;
    waitUntil(lock, d.readable, wake_at);
  }
}

Error MemConn::write(const Context& ctx, ByteView message, bool datagram) {
  if (message.empty() || message.size() > kMaxMessageSize) {
    return Errorf("mem: message of %d bytes", message.size());
  }
  Direction& d = *out_;
  ContextWake wake;
  std::unique_lock<std::mutex> lock(d.mu);
  std::deque<Direction::Item>& queue = datagram ? d.datagrams : d.stream;
  const size_t capacity = datagram ? d.datagram_capacity : d.stream_capacity;
  for (;;) {
    if (d.writer_closed) return kConnClosed;
    if (Error err = ctx.Err()) return err;
    const auto now = Clock::now();
    if (d.write_deadline && now >= *d.write_deadline) return kTimeout;
    if (d.reader_closed) return kClosedPipe;
    if (queue.size() < capacity) {
      if (datagram) {
        enqueueDatagramLocked(d, message, now + d.delay);
      } else {
        queue.push_back({Bytes(message.begin(), message.end()), now + d.delay});
      }
      d.readable.notify_all();
      return Error();
    }
    if (wake.Register(lock, ctx, d.writable)) continue;
    waitUntil(lock, d.writable, d.write_deadline);
  }
}

Error MemConn::SetReadDeadline(Deadline deadline) {
  std::lock_guard<std::mutex> lock(in_->mu);
  in_->read_deadline = deadline;
  in_->readable.notify_all();
  return Error();
}

Error MemConn::SetWriteDeadline(Deadline deadline) {
  std::lock_guard<std::mutex> lock(out_->mu);
  out_->write_deadline = deadline;
  out_->writable.notify_all();
  return Error();
}

void MemConn::SetDatagramFilter(DatagramFilter filter) {
  std::lock_guard<std::mutex> lock(out_->mu);
  out_->filter = std::move(filter);
}

void MemConn::SetDelay(std::chrono::nanoseconds delay) {
  std::lock_guard<std::mutex> lock(out_->mu);
  out_->delay = delay;
}

DatagramFilter RandomDatagramFaults(RandomFaults faults) {
  // The filter runs under its direction's lock, one datagram at a time.
  auto rng = std::make_shared<std::mt19937_64>(faults.Seed);
  return [faults, rng](ByteView) {
    std::uniform_real_distribution<double> chance(0, 1);
    if (chance(*rng) < faults.Drop) return DatagramFate{DatagramFate::Action::kDrop};
    if (chance(*rng) < faults.Duplicate) return DatagramFate{DatagramFate::Action::kDuplicate};
    if (chance(*rng) < faults.Reorder) {
      std::uniform_int_distribution<int> distance(1, std::max(faults.MaxReorder, 1));
      return DatagramFate{DatagramFate::Action::kHold, distance(*rng)};
    }
    return DatagramFate{};
  };
}

std::pair<std::shared_ptr<MemConn>, std::shared_ptr<MemConn>> NewMemPair(MemPairOptions options) {
  auto a_to_b =
      std::make_shared<MemConn::Direction>(options.StreamCapacity, options.DatagramCapacity);
  auto b_to_a =
      std::make_shared<MemConn::Direction>(options.StreamCapacity, options.DatagramCapacity);
  const NetAddr a{"mem", "a"};
  const NetAddr b{"mem", "b"};
  auto first = std::make_shared<MemConn>(b_to_a, a_to_b, options.Datagrams, options.Profile, a, b);
  auto second = std::make_shared<MemConn>(a_to_b, b_to_a, options.Datagrams, options.Profile, b, a);
  return {std::move(first), std::move(second)};
}

}  // namespace brisdal::transport
