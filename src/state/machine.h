// Machine: the holder of the client state and its detail text.
//
// The connection manager is its only writer; status snapshots, the status ticker and the
// lifecycle monitor read it. It imposes no transition rules. The detail text is what the
// user interface shows as "last_error" (the failure, or the reconnect attempt).
//
// Thread-safety: every member may be called from any thread. Each call holds the lock only
// for its own reads or writes, so a caller that needs the state and the text to agree
// reads both with one Get.
#pragma once

#include <string>
#include <utility>

#include "base/shared_mutex.h"
#include "state/state.h"

namespace brisdal::state {

class Machine {
 public:
  // The state and the detail text, read together. A new Machine gives (Disconnected, "").
  std::pair<State, std::string> Get() const;

  // Sets the state. Connected clears the detail text; every other state keeps it.
  void Set(State state);

  // Sets the state and replaces the detail text (an empty text clears it).
  void SetDetail(State state, std::string detail);

  // Sets Error with the given text.
  void Fail(std::string detail);

 private:
  mutable SharedMutex mu_;
  State cur_ = State::kDisconnected;  // guarded by mu_
  std::string err_msg_;               // guarded by mu_
};

}  // namespace brisdal::state
