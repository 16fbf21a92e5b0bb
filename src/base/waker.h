// Wakers: how a thread that waits on channels and a context is woken.
//
// A thread that must wait for any of several sources (channel receives or sends, a
// context) creates one Waker, adds it to each source's WakerSet, and then alternates
// between trying the sources and Waker::Wait. A source calls WakeAll after every change
// that could let a waiter proceed. Because the waker is added before the first try, a
// change that the try missed always wakes it.
//
// WaitReady puts these together for one wait.
//
// Ownership: a WakerSet holds plain pointers; whoever adds a waker removes it before the
// waker is destroyed (WakerRegistration does both). Thread-safety: all members may be
// called from any thread.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace brisdal::chan_detail {

class Waker {
 public:
  void Wake() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      woken_ = true;
    }
    cv_.notify_one();
  }

  // Returns once Wake has been called since the previous Wait returned.
  void Wait() {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [&] { return woken_; });
    woken_ = false;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool woken_ = false;  // guarded by mu_
};

class WakerSet {
 public:
  void Add(Waker* w) {
    std::lock_guard<std::mutex> lock(mu_);
    wakers_.push_back(w);
    count_.store(wakers_.size());
  }

  void Remove(Waker* w) {
    std::lock_guard<std::mutex> lock(mu_);
    wakers_.erase(std::find(wakers_.begin(), wakers_.end(), w));
    count_.store(wakers_.size());
  }

  // Wakes every registered waker. Call after the change is visible to a try (that is,
  // after releasing the lock that guards it), never before.
  void WakeAll() {
    // Safe without the lock: a waker added before a try that missed this change was added
    // before the change (the source's lock orders them), so the count shows it.
    if (count_.load() == 0) return;
    std::lock_guard<std::mutex> lock(mu_);
    for (Waker* w : wakers_) w->Wake();
  }

 private:
  std::mutex mu_;
  std::vector<Waker*> wakers_;     // guarded by mu_
  std::atomic<size_t> count_{0};   // wakers_.size(), readable without mu_
};

// Adds a waker to a set for the lifetime of this object.
class WakerRegistration {
 public:
  WakerRegistration(WakerSet* set, Waker* w) : set_(set), waker_(w) {
    if (set_) set_->Add(waker_);
  }
  ~WakerRegistration() {
    if (set_) set_->Remove(waker_);
  }
  WakerRegistration(const WakerRegistration&) = delete;
  WakerRegistration& operator=(const WakerRegistration&) = delete;

 private:
  WakerSet* set_;
  Waker* waker_;
};

// Calls attempt() until it returns true (then returns empty) or ctx ends (then returns
// ctx's error), sleeping on the given sets in between; a null set is never signalled.
// The context is checked before every attempt, so an ended context wins over a ready
// source: the result does not depend on timing once cancellation has happened.
template <class Attempt, class... Sets>
Error WaitReady(const Context& ctx, Attempt&& attempt, Sets*... sets) {
  if (Error err = ctx.Err()) return err;
  if (attempt()) return {};
  Waker waker;
  WakerRegistration registrations[] = {WakerRegistration(sets, &waker)...};
  (void)registrations;
  ContextCallback on_done = ctx.OnDone([&waker] { waker.Wake(); });
  for (;;) {
    if (Error err = ctx.Err()) return err;
    if (attempt()) return {};
    waker.Wait();
  }
}

}  // namespace brisdal::chan_detail
