// The state of one connect in progress and of the connection it commits, private to the
// manager's sources.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "base/chan.h"
#include "base/context.h"
#include "base/error.h"
#include "base/mutex.h"
#include "engine/datapath/pumps.h"
#include "engine/manager/host_lease.h"
#include "engine/manager/manager.h"
#include "engine/manager/undo_stack.h"

namespace brisdal::engine {

// The end of a session's read loop, seen by every check that watches it: the
// session-alive checks, the ApplyTunnel race, the abort cleanup and the watcher.
class ReadLoopEnd {
 public:
  ReadLoopEnd() { std::tie(ended_, signal_) = WithCancel(Background()); }
  // Records the loop's error (the first call only) and ends Ended().
  void Set(Error err) EXCLUDES(mu_);
  // The loop's error once it ended (an empty error when it ended without one).
  std::optional<Error> Peek() const EXCLUDES(mu_);
  // Ends when the loop has ended.
  const Context& Ended() const { return ended_; }

 private:
  mutable Mutex mu_;
  Error err_ GUARDED_BY(mu_);
  bool done_ GUARDED_BY(mu_) = false;
  Context ended_;
  CancelFunc signal_;
};

// Queues (room for one each) that a control handler fills from TYPECONFIG messages.
struct TypeConfigQueues {
  std::shared_ptr<Chan<netcfg::Message>> config = std::make_shared<Chan<netcfg::Message>>(1);
  std::shared_ptr<Chan<Error>> err = std::make_shared<Chan<Error>>(1);

  session::ControlHandler Handler() const;
};

// "engine: session transport closed during <during>", with ": " and the read loop's
// error when there is one and it is not a cancellation.
std::string lostMessage(std::string_view during, const Error& loop_err);

// "Переподключение… · Попытка %d из %d" with attempt and the attempt count.
std::string reconnectStatusText(int attempt);

struct Manager::Attempt {
  ConnectRequest req;
  uint64_t gen = 0;  // this connect's op_gen_
  Context ctx;       // this connect's token
  CancelFunc cancel;
  // What a connect found in place of a connection (the in-service gate's plan), torn
  // down before the host is captured.
  std::unique_ptr<Connection> leftover;
  std::optional<HostLease> lease;  // from just before the capture on
  model::Catalog catalog;
  HostAddresses hosts;  // what the bypass hosts stand for: dialled and let through
  Plan plan;
  OpenedSession opened;
  TypeConfigQueues early;  // the configuration caught while authenticating
  netcfg::Message cfg;
  // From the start of the run on:
  Context runCtx;
  CancelFunc runCancel;
  std::shared_ptr<ReadLoopEnd> loopEnd;
  std::shared_ptr<DataHandlerCell> cell;
  std::shared_ptr<tun::Device> device;
  // The text the state fails with, once the attempt has failed (not for a supersession
  // or a cancellation).
  std::optional<std::string> failure;
  // Declared last, so that whatever it still holds is undone while the rest exists.
  UndoStack undo;
};

struct Manager::Connection {
  std::shared_ptr<session::Session> Session{};  // null for the in-service gate's plan
  std::shared_ptr<transport::Conn> Conn{};
  std::shared_ptr<tun::Device> Device{};
  model::NodeRegistryEntry Node{};
  std::optional<engine::Plan> Plan{};
  CancelFunc RunCancel{};
  std::optional<HostLease> Lease{};  // given back once the plan is restored
  std::optional<Time> ConnectedAt{};
};

}  // namespace brisdal::engine
