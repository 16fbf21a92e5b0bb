// The `ip` command as the second way to add and delete an IPv4 route, tried when the
// netlink request fails (the role the route command plays on Windows).
//
// Errors: host_network.h's input errors; the interface's not-found answer (links.h);
// the command's error as "hostnet: %w". A delete whose route or interface no longer
// exists wraps kNotFound (the runner gives the programs the C locale, so their messages
// are the same on every host).
//
// Thread-safety: no state beyond the runner passed in.
#pragma once

#include "base/error.h"
#include "hostnet/linux/command_runner.h"
#include "hostnet/types.h"

namespace brisdal::hostnet {

// ip -4 route add <dest> [via <next hop>] [dev <name>] metric <m> proto <ours>
Error AddRouteWithIpCommand(const CommandRunner& run, const IPv4Route& route);
// ip -4 route del <dest> [via <next hop>] [dev <name>] proto <ours> [metric <m>]
Error DeleteRouteWithIpCommand(const CommandRunner& run, const IPv4Route& route);

}  // namespace brisdal::hostnet
