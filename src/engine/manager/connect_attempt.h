// The state of one connect in progress, private to the manager's sources.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "engine/datapath/pumps.h"
#include "engine/manager/manager.h"

namespace brisdal::engine {

// The end of a session's read loop, seen by every check that watches it: the
// session-alive checks, the ApplyTunnel race, the abort cleanup and the watcher.
class ReadLoopEnd {
 public:
  ReadLoopEnd() { std::tie(ended_, signal_) = WithCancel(Background()); }
  // Records the loop's error (the first call only) and ends Ended().
  void Set(Error err);
  // The loop's error once it ended (an empty error when it ended without one).
  std::optional<Error> Peek() const;
  // Ends when the loop has ended.
  const Context& Ended() const { return ended_; }

 private:
  mutable std::mutex mu_;
  Error err_;          // guarded by mu_
  bool done_ = false;  // guarded by mu_
  Context ended_;
  CancelFunc signal_;
};

// "Переподключение… · Попытка %d из %d" with attempt and the attempt count.
std::string reconnectStatusText(int attempt);

struct Manager::Attempt {
  ConnectRequest req;
  uint64_t gen = 0;
  Context ctx;  // this connect's token
  CancelFunc cancel;
  model::Catalog catalog;
  Plan plan;
  OpenedSession opened;
  netcfg::Message cfg;
  // From the start of the run on:
  Context runCtx;
  CancelFunc runCancel;
  std::shared_ptr<ReadLoopEnd> loopEnd;
  std::shared_ptr<DataHandlerCell> cell;
  std::shared_ptr<tun::Device> device;
};

}  // namespace brisdal::engine
