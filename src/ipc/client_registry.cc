/*
 * Keeps the clients in a set keyed by pointer, so adding one twice or removing an absent one
 * changes nothing. An offer holds the lock for its whole walk, so Remove waits for it.
 */
#include "ipc/client_registry.h"

namespace brisdal::ipc {

void ClientRegistry::Add(const std::shared_ptr<PipeClient>& client) {
  std::lock_guard<std::mutex> lock(mu_);
  clients_.insert(client);
}

void ClientRegistry::Remove(const std::shared_ptr<PipeClient>& client) {
  std::lock_guard<std::mutex> lock(mu_);
  clients_.erase(client);
}

void ClientRegistry::offer(const std::string& line, bool logs_only) {
  std::lock_guard<std::mutex> lock(mu_);
  for (const std::shared_ptr<PipeClient>& client : clients_) {
    if (logs_only && !client->wantLogs.load()) continue;
    client->ch.TrySend(line);  // a full queue drops the line for this client only
  }
}

}  // namespace brisdal::ipc
