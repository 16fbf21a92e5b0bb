// Event-log events as the control channel shows them.
//
// Thread-safety: pure functions.
#pragma once

#include <string>
#include <vector>

#include "diag/event.h"
#include "ipc/messages.h"

namespace brisdal::ipc {

// The event with its local timestamp ("2025-03-07 14:05:09.042") and its log-file line.
LogLine LogLineFromDiag(const diag::Event& event);

// A "logs_snapshot" with the given id (omitted when empty) and the events, in order.
LogsSnapshot LogsSnapshotFromRing(std::string id, const std::vector<diag::Event>& events);

}  // namespace brisdal::ipc
