#include "core/transport/mem_pair.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <random>
#include <thread>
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

  // One queue with its own wake-ups: a datagram arriving wakes no stream reader.
  struct Carrier {
    explicit Carrier(size_t cap) : capacity(cap) {}
    const size_t capacity;
    std::condition_variable readable;  // an item arrived, an end closed, a deadline moved
    std::condition_variable writable;  // room appeared, an end closed, a deadline moved
    std::deque<Item> queue;            // guarded by Direction::mu
    std::atomic<uint64_t> writes{0};   // how many writes so far; read without mu
  };

  Direction(size_t stream_cap, size_t datagram_cap) : stream(stream_cap), datagrams(datagram_cap) {}

  // Wakes every waiter of both carriers, for a close or a moved deadline.
  void NotifyAll() {
    for (Carrier* c : {&stream, &datagrams}) {
      c->readable.notify_all();
      c->writable.notify_all();
    }
  }

  std::mutex mu;
  // Every field below is guarded by mu (the carriers' queues too).
  Carrier stream;
  Carrier datagrams;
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

// A reader that finds nothing waits this long for a write before it sleeps: on a busy
// pair, messages then cost no wake-up of a sleeping thread each, so benchmarks over the
// pair measure the layers above it rather than the scheduler.
constexpr auto kReadSpin = std::chrono::microseconds(50);

// Spins with the lock released until a write comes, ctx ends or the spin time is over,
// then takes the lock back without sleeping while the writer still holds it. The clock
// is read once per many turns: reading it costs more than a turn.
void spinForWrite(std::unique_lock<std::mutex>& lock, const Direction::Carrier& c,
                  const Context& ctx) {
  const uint64_t seen = c.writes.load();
  lock.unlock();
  const auto until = Clock::now() + kReadSpin;
  for (uint32_t turn = 1; c.writes.load(std::memory_order_relaxed) == seen; turn++) {
    if (turn % 64 == 0 && (ctx.Done() || Clock::now() >= until)) break;
  }
  for (uint32_t turn = 1; !lock.try_lock(); turn++) {
    if (turn % 64 == 0 && Clock::now() >= until) {
      lock.lock();
      break;
    }
  }
}

void waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
               std::optional<Clock::time_point> when) {
  if (when) {
    cv.wait_until(lock, *when);
  } else {
    cv.wait(lock);
  }
}

// When something written now becomes readable: at once (no clock read) unless the end
// has a delay.
Clock::time_point readyTime(const Direction& d) {
  return d.delay.count() == 0 ? Clock::time_point::min() : Clock::now() + d.delay;
}

bool isPast(Clock::time_point when) {
  return when == Clock::time_point::min() || when <= Clock::now();
}

std::optional<Clock::time_point> earlier(std::optional<Clock::time_point> a, Clock::time_point b) {
  return a ? std::min(*a, b) : b;
}

void enqueueDatagramLocked(Direction& d, Bytes datagram, Clock::time_point ready) {
  const DatagramFate fate = d.filter ? d.filter(datagram) : DatagramFate{};
  switch (fate.What) {
    case DatagramFate::Action::kDrop: return;
    case DatagramFate::Action::kHold:
      d.held.push_back({std::move(datagram), std::max(fate.HoldFor, 1)});
      return;
    case DatagramFate::Action::kDuplicate:
      d.datagrams.queue.push_back({datagram, ready});
      [[fallthrough]];
    case DatagramFate::Action::kDeliver:
      d.datagrams.queue.push_back({std::move(datagram), ready});
      break;
  }
  // Held datagrams go out once enough later ones have overtaken them.
  for (auto it = d.held.begin(); it != d.held.end();) {
    if (--it->remaining > 0) {
      ++it;
      continue;
    }
    d.datagrams.queue.push_back({std::move(it->data), ready});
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
    in_->NotifyAll();
  }
  std::lock_guard<std::mutex> lock(out_->mu);
  out_->writer_closed = true;
  out_->NotifyAll();
  return Error();
}

Result<Bytes> MemConn::Read(const Context& ctx) { return read(ctx, false); }

Result<Bytes> MemConn::ReadDatagram(const Context& ctx) { return read(ctx, datagrams_); }

Error MemConn::ReadDatagrams(const Context& ctx, std::vector<Bytes>& batch) {
  batch.clear();
  auto first = read(ctx, datagrams_);
  if (!first) return first.error();
  batch.push_back(std::move(*first));
  Direction& d = *in_;
  Direction::Carrier& carrier = datagrams_ ? d.datagrams : d.stream;
  {
    std::lock_guard<std::mutex> lock(d.mu);
    while (!carrier.queue.empty() && isPast(carrier.queue.front().ready)) {
      batch.push_back(std::move(carrier.queue.front().data));
      carrier.queue.pop_front();
    }
  }
  if (batch.size() > 1) carrier.writable.notify_all();
  return Error();
}

Error MemConn::Write(const Context& ctx, ByteView message) { return write(ctx, message, false); }

Error MemConn::WriteDatagram(const Context& ctx, ByteView datagram) {
  return write(ctx, datagram, datagrams_);
}

Result<Bytes> MemConn::read(const Context& ctx, bool datagram) {
  Direction& d = *in_;
  ContextWake wake;
  std::unique_lock<std::mutex> lock(d.mu);
  Direction::Carrier& carrier = datagram ? d.datagrams : d.stream;
  std::deque<Direction::Item>& queue = carrier.queue;
  bool spun = false;
  for (;;) {
    if (d.reader_closed) return Fail(kConnClosed);
    if (Error err = ctx.Err()) return Fail(err);
    if (d.read_deadline && isPast(*d.read_deadline)) return Fail(kTimeout);
    std::optional<Clock::time_point> wake_at = d.read_deadline;
    if (!queue.empty()) {
      if (isPast(queue.front().ready)) {
        Bytes data = std::move(queue.front().data);
        queue.pop_front();
        lock.unlock();
        carrier.writable.notify_all();
        return data;
      }
      wake_at = earlier(wake_at, queue.front().ready);
    } else if (d.writer_closed) {
      return Fail(kEOF);
    }
    if (wake.Register(lock, ctx, carrier.readable)) continue;
    if (!spun && queue.empty()) {
      // Once per call: what changed meanwhile (a close, a deadline) is checked again
      // before the wait, which no notification from the spin time could reach.
      spun = true;
      spinForWrite(lock, carrier, ctx);
      continue;
    }
    waitUntil(lock, carrier.readable, wake_at);
  }
}

Error MemConn::write(const Context& ctx, ByteView message, bool datagram) {
  if (message.empty() || message.size() > kMaxMessageSize) {
    return Errorf("mem: message of %d bytes", message.size());
  }
  // Copied before the lock is taken: the reader waits for it as little as possible.
  Bytes copy(message.begin(), message.end());
  Direction& d = *out_;
  ContextWake wake;
  std::unique_lock<std::mutex> lock(d.mu);
  Direction::Carrier& carrier = datagram ? d.datagrams : d.stream;
  std::deque<Direction::Item>& queue = carrier.queue;
  for (;;) {
    if (d.writer_closed) return kConnClosed;
    // An ended ctx keeps a datagram from waiting, not from going (conn.h).
    if (!datagram) {
      if (Error err = ctx.Err()) return err;
    }
    if (d.write_deadline && isPast(*d.write_deadline)) return kTimeout;
    if (d.reader_closed) return kClosedPipe;
    if (queue.size() < carrier.capacity) {
      if (datagram) {
        enqueueDatagramLocked(d, std::move(copy), readyTime(d));
      } else {
        queue.push_back({std::move(copy), readyTime(d)});
      }
      carrier.writes.fetch_add(1);
      // Notified after the unlock, so the woken reader does not wait for the lock.
      lock.unlock();
      carrier.readable.notify_all();
      return Error();
    }
    if (Error err = ctx.Err()) return err;
    if (wake.Register(lock, ctx, carrier.writable)) continue;
    waitUntil(lock, carrier.writable, d.write_deadline);
  }
}

Error MemConn::SetReadDeadline(Deadline deadline) {
  std::lock_guard<std::mutex> lock(in_->mu);
  in_->read_deadline = deadline;
  in_->NotifyAll();
  return Error();
}

Error MemConn::SetWriteDeadline(Deadline deadline) {
  std::lock_guard<std::mutex> lock(out_->mu);
  out_->write_deadline = deadline;
  out_->NotifyAll();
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
