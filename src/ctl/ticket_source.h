// Where brisdalctl takes the access tickets it answers the service's requests with: a
// file, read anew for every request (so whatever renews it is picked up), or a command
// run with an argument vector (the text split at blanks, no shell) with the location id
// and the reason appended; the last non-empty line it prints is the ticket.
//
// Errors: the file's or the command's, "empty ticket".
// Thread-safety: the source keeps no state.
#pragma once

#include <string>

#include "base/error.h"
#include "ctl/control_client.h"

namespace brisdal::ctl {

// A ticket from a file, "-" meaning standard input; white space at both ends dropped.
Result<std::string> ReadTicketFile(const std::string& path);

TicketSource TicketFromFile(std::string path);
TicketSource TicketFromCommand(std::string command);

}  // namespace brisdal::ctl
