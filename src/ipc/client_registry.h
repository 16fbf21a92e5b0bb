// The set of connected control clients and the pushes offered to them.
//
// Each client has an outbound queue of 64 encoded lines, drained by its connection's
// writer thread, and a live-log flag. A push is offered to each chosen client without
// waiting: a client whose queue is full loses that push, and only that client, so a
// client that stops reading never slows a broadcaster, the event log or the connection
// manager.
//
// A message is encoded once per broadcast; a message that cannot be encoded is dropped
// for everyone. Remove takes a client out of the set before its queue is closed, so no
// broadcast offers a line to a closed queue.
//
// Thread-safety: every member may be called from any thread; the registry's lock is held
// only while the set is changed or walked, and offering never waits.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "base/chan.h"
#include "base/json.h"

namespace brisdal::ipc {

inline constexpr size_t kOutboundQueueLines = 64;

struct PipeClient {
  Chan<std::string> ch{kOutboundQueueLines};  // encoded lines, line feed included
  std::atomic<bool> wantLogs{false};
};

class ClientRegistry {
 public:
  void Add(const std::shared_ptr<PipeClient>& client);
  void Remove(const std::shared_ptr<PipeClient>& client);

  // Offers the message, as one JSON line, to every client.
  template <class T>
  void Broadcast(const T& message) {
    if (Result<std::string> line = json::Encode(message)) offer(*line + '\n', false);
  }

  // Offers the message to the clients whose live-log flag is set.
  template <class T>
  void BroadcastLogs(const T& message) {
    if (Result<std::string> line = json::Encode(message)) offer(*line + '\n', true);
  }

 private:
  void offer(const std::string& line, bool logs_only);

  std::mutex mu_;
  std::set<std::shared_ptr<PipeClient>> clients_;  // guarded by mu_
};

}  // namespace brisdal::ipc
