// The `ip` command as the second way to add and delete an IPv4 route, tried when the
// netlink request fails (the role the route command plays on Windows).
//
// Errors: host_network.h's input errors; the interface's not-found answer (links.h);
// the command's error as "hostnet: %w". A delete whose route or interface no longer
// exists wraps kNotFound.
//
// Thread-safety: no state beyond the runner passed in.
#pragma once

#include "base/error.h"
#include "hostnet/linux/command_runner.h"
#include "hostnet/types.h"

namespace brisdal::hostnet {

// ip -4 route add <dest> [via <next hop>] [dev <name>] metric <m> proto static
Error AddRouteWithIpCommand(const CommandRunner& run, const IPv4Route& route);
// ip -4 route del <dest> [via <next hop>] [dev <name>]
Error DeleteRouteWithIpCommand(const CommandRunner& run, const IPv4Route& route);

}  // namespace brisdal::hostnet
