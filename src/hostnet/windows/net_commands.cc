#include "hostnet/windows/net_commands.h"

#include <initializer_list>
#include <string_view>
#include <vector>

#include "base/errorf.h"
#include "hostnet/windows/routes.h"

namespace brisdal::hostnet {
namespace {

Error notFoundWhenSaid(const RunOutput& out, std::initializer_list<std::string_view> words) {
  return OutputSays(out, words) ? GoneError(out.Err) : out.Err;
}

// The arguments naming a route to route.exe after its verb.
std::vector<std::string> routeArgs(const std::string& verb, const IPv4Route& route) {
  const IPPrefix dest = route.Destination.Masked();
  return {verb, dest.Addr().String(), "mask", CidrMask(dest.Bits()), route.NextHop.String()};
}

void addInterface(std::vector<std::string>* args, const IPv4Route& route) {
  if (route.InterfaceIndex != 0)
    args->insert(args->end(), {"if", std::to_string(route.InterfaceIndex)});
}

}  // namespace

std::string CidrMask(int prefix_length) {
  const uint32_t mask = prefix_length <= 0 ? 0 : ~uint32_t{0} << (32 - prefix_length);
  return Sprintf("%d.%d.%d.%d", mask >> 24, (mask >> 16) & 0xFF, (mask >> 8) & 0xFF, mask & 0xFF);
}

Error SetStaticAddressWithNetsh(const CommandRunner& run, const std::string& alias,
                                IPPrefix prefix) {
  return run("netsh", {"interface", "ip", "set", "address", "name=" + alias, "static",
                       prefix.Addr().String(), CidrMask(prefix.Bits()), "none"})
      .Err;
}

// netsh says "There is no such interface registered" or "Element not found".
Error SetDhcpAddressWithNetsh(const CommandRunner& run, const std::string& alias) {
  return notFoundWhenSaid(
      run("netsh", {"interface", "ip", "set", "address", "name=" + alias, "dhcp"}),
      {"no such", "not found"});
}

Error SetMTUWithNetsh(const CommandRunner& run, const std::string& alias, int mtu) {
  return run("netsh", {"interface", "ipv4", "set", "subinterface", alias,
                       "mtu=" + std::to_string(mtu), "store=active"})
      .Err;
}

Error AddRouteWithRouteCommand(const CommandRunner& run, const IPv4Route& route) {
  if (Error err = CheckIPv4Route(route)) return err;
  std::vector<std::string> args = routeArgs("add", route);
  args.insert(args.end(), {"metric", std::to_string(route.Metric)});
  addInterface(&args, route);
  return run("route", args).Err;
}

// route says "The route deletion failed: Element not found."
Error DeleteRouteWithRouteCommand(const CommandRunner& run, const IPv4Route& route) {
  if (Error err = CheckIPv4Route(route)) return err;
  std::vector<std::string> args = routeArgs("delete", route);
  addInterface(&args, route);
  return notFoundWhenSaid(run("route", args), {"not found", "cannot find"});
}

}  // namespace brisdal::hostnet
