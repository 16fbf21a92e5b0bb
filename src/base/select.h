// Select: wait for whichever comes first among receives on several channels and the end
// of a context.
//
//   Result<size_t> r = Select(ctx,
//       Recv(&results, [&](std::optional<Attempt> a) { ... }),   // case 0
//       Recv(&stop, [&](std::optional<Empty>) { ... }));          // case 1
//
// A case is ready when its channel holds a value, or when it is closed and drained. Select
// takes the value from the first ready case in argument order, calls that case's handler
// with it (std::nullopt for a closed channel) and returns the case's index. A case with a
// null channel is never ready, which is how a loop stops listening to a closed channel.
// When the context ends first, no handler runs and its error is returned; an ended context
// wins over ready cases.
//
// Handlers run on the calling thread with no lock held. Cases earlier in the argument list
// win over later ones that are ready at the same time, so a channel that is always ready
// can starve the ones after it.
//
// Thread-safety: as Chan; Select itself keeps no state.
#pragma once

#include <cstddef>
#include <optional>
#include <utility>

#include "base/chan.h"
#include "base/context.h"
#include "base/error.h"
#include "base/waker.h"

namespace brisdal {

namespace chan_detail {

template <class T, class F>
class RecvCase {
 public:
  RecvCase(Chan<T>* ch, F handler) : ch_(ch), handler_(std::move(handler)) {}

  // Takes a value (or the closed state) and runs the handler when the case is ready.
  bool TryFire() {
    if (!ch_) return false;
    auto got = ch_->poll();
    if (!got.ready) return false;
    handler_(std::move(got.value));
    return true;
  }

  WakerSet* wakers() const { return ch_ ? &ch_->receivers_ : nullptr; }

 private:
  Chan<T>* ch_;
  F handler_;
};

}  // namespace chan_detail

// A receive case for Select; handler is called as handler(std::optional<T>).
template <class T, class F>
chan_detail::RecvCase<T, F> Recv(Chan<T>* ch, F handler) {
  return chan_detail::RecvCase<T, F>(ch, std::move(handler));
}

template <class... Cases>
Result<size_t> Select(const Context& ctx, Cases... cases) {
  static_assert(sizeof...(Cases) > 0, "Select needs at least one case");
  size_t fired = 0;
  auto attempt = [&] {
    size_t index = 0;
    // Left to right, stopping at the first case that fires.
    bool any = ((cases.TryFire() ? (fired = index, true) : (++index, false)) || ...);
    return any;
  };
  if (Error err = chan_detail::WaitReady(ctx, attempt, cases.wakers()...)) return Fail(err);
  return fired;
}

}  // namespace brisdal
