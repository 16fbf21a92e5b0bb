// How brisdalctl shows a status snapshot: StatusReport, one labelled row per field that
// says something (status, connect), and StatusLine, one line per snapshot for following
// (watch, disconnect). Both show why the host is blocked, the lockdown and a ticket
// request the service waits on, when there are.
//
// Thread-safety: pure functions (times in the local zone).
#pragma once

#include <cstdint>
#include <string>

#include "ipc/messages.h"

namespace brisdal::ctl {

std::string StatusReport(const ipc::StatusSnapshot& s);
std::string StatusLine(const ipc::StatusSnapshot& s);

// "2025-03-07 14:05:09" in the local zone.
std::string LocalTime(int64_t unix_seconds);

}  // namespace brisdal::ctl
