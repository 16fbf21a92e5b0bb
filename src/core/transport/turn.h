// A turn one caller holds at a time, waited for as long as a Context lets: the read
// side and the write side of a connection, a session's read loops. Unlike a mutex, a
// caller waiting behind a holder that is blocked gives up when its own context ends.
//
// Thread-safety: every member may be called from any thread; Give only by the holder.
#pragma once

#include "base/chan.h"
#include "base/context.h"
#include "base/error.h"

namespace brisdal::transport {

class Turn {
 public:
  // Waits for the turn; ctx's error when it ends first.
  Error Take(const Context& ctx) { return held_.Send(ctx, true); }
  void Give() { (void)held_.TryReceive(); }

  // Holds a taken turn until it goes out of scope.
  class Held {
   public:
    explicit Held(Turn& turn) : turn_(turn) {}
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    ~Held() { turn_.Give(); }

   private:
    Turn& turn_;
  };

 private:
  Chan<bool> held_{1};
};

}  // namespace brisdal::transport
