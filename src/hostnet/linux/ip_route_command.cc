/*
 * Adds and deletes IPv4 routes by running the ip program. Both ways check the route, take the
 * common arguments from routeArgs and append their own; the delete also reads the error text to
 * tell a missing route from other failures.
 */
#include "hostnet/linux/ip_route_command.h"

#include "base/errorf.h"
#include "hostnet/host_network.h"
#include "hostnet/linux/links.h"
#include "hostnet/linux/routes.h"

namespace brisdal::hostnet {
namespace {

// The arguments naming the route; fails when its interface does not exist.
Result<std::vector<std::string>> routeArgs(const std::string& verb, const IPv4Route& route) {
  std::vector<std::string> args{"-4", "route", verb, route.Destination.Masked().String()};
  if (route.NextHop != IPAddr::V4(0)) {
    args.insert(args.end(), {"via", route.NextHop.String()});
  }
  if (const uint32_t oif = RouteInterface(route); oif != 0) {
    Result<std::string> name = LinkNameByIndex(oif);
    if (!name) return Fail(name.error());
    args.insert(args.end(), {"dev", *name});
  }
  return args;
}

// These are the texts for a missing route and an unknown device. Matching them relies on the
// runner's C locale.
bool saysGone(const std::string& text) {
  return text.find("No such process") != std::string::npos ||
         text.find("Cannot find device") != std::string::npos;
}

}  // namespace

Error AddRouteWithIpCommand(const CommandRunner& run, const IPv4Route& route) {
  if (Error err = CheckIPv4Route(route)) return err;
  Result<std::vector<std::string>> args = routeArgs("add", route);
  if (!args) return args.error();
  // The protocol number marks the route as ours, and the delete below names it so as to pass over
  // a route someone else added.
  args->insert(args->end(),
               {"metric", std::to_string(route.Metric), "proto", std::to_string(kRouteProtocol)});
  if (Result<std::string> out = run("ip", *args); !out) return Errorf("hostnet: %w", out.error());
  return Error();
}

Error DeleteRouteWithIpCommand(const CommandRunner& run, const IPv4Route& route) {
  if (Error err = CheckIPv4Route(route)) return err;
  Result<std::vector<std::string>> args = routeArgs("del", route);
  if (!args) return args.error();  // the interface is gone, and its routes with it
  args->insert(args->end(), {"proto", std::to_string(kRouteProtocol)});
  // Metric 0 is left out, so the delete then matches a route of any metric.
  if (route.Metric != 0) args->insert(args->end(), {"metric", std::to_string(route.Metric)});
  Result<std::string> out = run("ip", *args);
  if (out) return Error();
  const std::string text = "hostnet: " + out.error().Text();
  if (saysGone(text)) return WrapError(text, {out.error(), kNotFound});
  return WrapError(text, {out.error()});
}

}  // namespace brisdal::hostnet
