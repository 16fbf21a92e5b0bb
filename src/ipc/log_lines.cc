/*
 * Turns event-log events into the control channel's records, one LogLine per event, and wraps a
 * list of them in a snapshot envelope.
 */
#include "ipc/log_lines.h"

#include "base/time_local.h"

namespace brisdal::ipc {

LogLine LogLineFromDiag(const diag::Event& event) {
  return LogLine{.Time = LocalTimestamp(event.Time),
                 .Level = event.Level,
                 .Component = event.Component,
                 .Event = event.Event,
                 .Message = event.Message,
                 .Line = event.Format()};
}

// The events are neither sorted nor filtered, so the caller has to pass them oldest first, as the
// message requires. No events give an empty list, not an error.
LogsSnapshot LogsSnapshotFromRing(std::string id, const std::vector<diag::Event>& events) {
  LogsSnapshot snap{.Env = {.Version = kProtocolVersion,
                            .Type = std::string(kTypeLogsSnapshot),
                            .ID = std::move(id)},
                    .Entries = {}};
  snap.Entries.reserve(events.size());
  for (const diag::Event& event : events) snap.Entries.push_back(LogLineFromDiag(event));
  return snap;
}

}  // namespace brisdal::ipc
