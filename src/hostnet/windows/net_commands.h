// The system programs the Windows back end runs beside IP Helper: netsh for the tunnel
// adapter's address and MTU, and route as the second way to add and delete a route.
//
//   netsh interface ip set address name=<alias> static <address> <netmask> none
//   netsh interface ip set address name=<alias> dhcp
//   netsh interface ipv4 set subinterface <alias> mtu=<mtu> store=active
//   route add <destination> mask <netmask> <next hop> metric <metric> [if <index>]
//   route delete <destination> mask <netmask> <next hop> [if <index>]
//
// "if" is given when the route names an interface index. Every value is one argument
// of the vector; nothing passes through a shell.
//
// Errors: the runner's, unchanged ("<program> <args>: <cause> (<output>)"). When the
// program's output says that the adapter (address reset) or the route (delete) is not
// there, the error also wraps kNotFound; a program that did not run at all says nothing.
// Routes that are not IPv4 fail with host_network.h's input errors.
//
// Thread-safety: no state beyond the runner passed in.
#pragma once

#include <string>

#include "base/error.h"
#include "base/ip_prefix.h"
#include "hostnet/types.h"
#include "hostnet/windows/command_runner.h"

namespace brisdal::hostnet {

// The dotted IPv4 netmask of a prefix length from 0 to 32: 24 gives "255.255.255.0".
std::string CidrMask(int prefix_length);

Error SetStaticAddressWithNetsh(const CommandRunner& run, const std::string& alias,
                                IPPrefix prefix);
Error SetDhcpAddressWithNetsh(const CommandRunner& run, const std::string& alias);
Error SetMTUWithNetsh(const CommandRunner& run, const std::string& alias, int mtu);

Error AddRouteWithRouteCommand(const CommandRunner& run, const IPv4Route& route);
Error DeleteRouteWithRouteCommand(const CommandRunner& run, const IPv4Route& route);

}  // namespace brisdal::hostnet
