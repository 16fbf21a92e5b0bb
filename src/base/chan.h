// Chan<T>: a bounded queue between threads, any number of senders and receivers.
//
//   TrySend(v)      offers v without waiting; false (v dropped) when full or closed
//   Send(ctx, v)    waits for room; kChanClosed when closed, or the context's error
//   TryReceive()    takes the oldest value if there is one
//   Receive(ctx)    waits for a value; kChanClosed once closed and drained, or the
//                   context's error
//   Close()         no more sends; wakes every waiter; queued values stay receivable
//
// An ended context wins over a ready channel: Send and Receive with a done context fail
// with its error even when they could proceed (use TryReceive to drain after cancel).
// Values are delivered in the order sent. Select (base/select.h) waits on the receive side
// of several channels at once.
//
// Ownership: the channel owns queued values; it is not copyable or movable, so share it
// by reference or shared_ptr. Whoever closes it must be the one who knows no sender is
// left; Close is idempotent. Thread-safety: every member may be called from any thread.
#pragma once

#include <cassert>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

#include "base/context.h"
#include "base/error.h"
#include "base/waker.h"

namespace brisdal {

// "channel closed": a Send on a closed channel, or a Receive on a closed, drained one.
extern const Error kChanClosed;

namespace chan_detail {
template <class T, class F>
class RecvCase;
}

template <class T>
class Chan {
 public:
  // capacity must be at least 1.
  explicit Chan(size_t capacity) : capacity_(capacity) { assert(capacity > 0); }
  Chan(const Chan&) = delete;
  Chan& operator=(const Chan&) = delete;

  bool TrySend(T value) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (closed_ || queue_.size() >= capacity_) return false;
      queue_.push_back(std::move(value));
    }
    receivers_.WakeAll();
    return true;
  }

  Error Send(const Context& ctx, T value) {
    bool closed = false;
    auto attempt = [&] {
      {
        std::lock_guard<std::mutex> lock(mu_);
        if (closed_) {
          closed = true;
          return true;
        }
        if (queue_.size() >= capacity_) return false;
        queue_.push_back(std::move(value));
      }
      receivers_.WakeAll();
      return true;
    };
    if (Error err = chan_detail::WaitReady(ctx, attempt, &senders_)) return err;
    return closed ? kChanClosed : Error();
  }

  std::optional<T> TryReceive() { return poll().value; }

  Result<T> Receive(const Context& ctx) {
    Polled got;
    auto attempt = [&] {
      got = poll();
      return got.ready;
    };
    if (Error err = chan_detail::WaitReady(ctx, attempt, &receivers_)) return Fail(err);
    if (!got.value) return Fail(kChanClosed);
    return std::move(*got.value);
  }

  void Close() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (closed_) return;
      closed_ = true;
    }
    receivers_.WakeAll();
    senders_.WakeAll();
  }

  // How many values are queued now; only a hint while others use the channel.
  size_t Len() const {
    std::lock_guard<std::mutex> lock(mu_);
    return queue_.size();
  }
  size_t Cap() const { return capacity_; }

 private:
  template <class U, class F>
  friend class chan_detail::RecvCase;

  // ready with a value; ready without one when closed and drained; else not ready.
  struct Polled {
    bool ready = false;
    std::optional<T> value;
  };

  Polled poll() {
    Polled got;
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (!queue_.empty()) {
        got.value.emplace(std::move(queue_.front()));
        queue_.pop_front();
      }
      got.ready = got.value || closed_;
    }
    if (got.value) senders_.WakeAll();
    return got;
  }

  const size_t capacity_;
  mutable std::mutex mu_;
  std::deque<T> queue_;  // guarded by mu_
  bool closed_ = false;  // guarded by mu_
  chan_detail::WakerSet receivers_;  // woken when a value arrives or on Close
  chan_detail::WakerSet senders_;    // woken when room appears or on Close
};

}  // namespace brisdal
