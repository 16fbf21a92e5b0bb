/*
 * Turns route structures into rtnetlink messages and the kernel's answers back into them. Adding
 * and deleting share putRoute, so both name a route by the same destination, gateway and
 * interface, and both carry kRouteProtocol to mark it as ours. The two listings dump the routes
 * and filter the answers here, keeping unicast routes of the main table. The handlers fill local
 * variables by reference, which works because the netlink calls finish before they return.
 */
#include "hostnet/linux/routes.h"

#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <cerrno>

#include "base/errorf.h"
#include "hostnet/host_network.h"
#include "hostnet/linux/netlink.h"
#include "hostnet/linux/sys_error.h"

namespace brisdal::hostnet {
namespace {

// Stands for "no gateway" in both directions: putRoute leaves the gateway out for it, and answers
// without a gateway are reported with it.
const IPAddr kAnyIPv4 = IPAddr::V4(0);

// Fills the destination, gateway and interface of a route request.
void putRoute(NetlinkMessage& msg, rtmsg* rtm, const IPv4Route& route) {
  const IPPrefix dest = route.Destination.Masked();
  rtm->rtm_family = AF_INET;
  rtm->rtm_dst_len = static_cast<uint8_t>(dest.Bits());
  rtm->rtm_table = RT_TABLE_MAIN;
  msg.PutIPv4(RTA_DST, dest.Addr());
  if (route.NextHop != kAnyIPv4) msg.PutIPv4(RTA_GATEWAY, route.NextHop);
  // Without an interface the attribute is left out; the kernel then finds one from the gateway
  // when adding, and matches any when deleting.
  if (const uint32_t oif = RouteInterface(route); oif != 0) msg.PutU32(RTA_OIF, oif);
}

// The header's table field has eight bits, so a table number above 255 fits only in the attribute,
// which therefore goes first. Expects attrs parsed up to RTA_MAX.
uint32_t tableOf(const rtmsg* rtm, const std::vector<const nlattr*>& attrs) {
  return AttributeU32(attrs[RTA_TABLE], rtm->rtm_table);
}

}  // namespace

// The index wins; the LUID is used only when the index is 0, and is cut to 32 bits.
// LookupIPv4Route sets both to the same number, so either one names the interface.
uint32_t RouteInterface(const IPv4Route& route) {
  return route.InterfaceIndex != 0 ? route.InterfaceIndex
                                   : static_cast<uint32_t>(route.InterfaceLUID);
}

Error CheckIPv4Route(const IPv4Route& route) {
  if (!route.Destination.Addr().Is4()) return kIPv4PrefixRequired;
  if (!route.NextHop.Is4()) return kIPv4NextHopRequired;
  return Error();
}

Result<IPv4RouteInfo> LookupIPv4Route(IPAddr destination) {
  // No dump flag: the kernel makes one routing decision for the address, as for a packet sent to
  // it, rather than listing its table.
  NetlinkMessage msg(RTM_GETROUTE, 0);
  auto* rtm = msg.Extra<rtmsg>();
  rtm->rtm_family = AF_INET;
  rtm->rtm_dst_len = 32;
  msg.PutIPv4(RTA_DST, destination);
  IPv4RouteInfo info;
  Error err = NetlinkRequest(msg, [&](const nlmsghdr* answer) {
    if (answer->nlmsg_type != RTM_NEWROUTE) return;
    const std::vector<const nlattr*> attrs = ParseAttributes(answer, sizeof(rtmsg), RTA_MAX);
    const IPAddr gateway = AttributeIPv4(attrs[RTA_GATEWAY]);
    info.Present = true;
    // A directly connected destination has no gateway attribute and is reported with next hop
    // 0.0.0.0.
    info.NextHop = gateway.IsValid() ? gateway : kAnyIPv4;
    info.Source = AttributeIPv4(attrs[RTA_PREFSRC]);
    info.InterfaceIndex = AttributeU32(attrs[RTA_OIF], 0);
    info.InterfaceLUID = info.InterfaceIndex;
    info.Metric = AttributeU32(attrs[RTA_PRIORITY], 0);
  });
  if (err) return Fail(Errorf("hostnet: route to %s: %w", destination, err));
  // The request can be acknowledged without a route message having come, and info would then hold
  // only defaults.
  if (!info.Present) return Fail(Errorf("hostnet: route to %s: no answer", destination));
  return info;
}

Result<std::vector<RouteEntry>> ListIPv4Routes() {
  NetlinkMessage msg(RTM_GETROUTE, 0);
  msg.Extra<rtmsg>()->rtm_family = AF_INET;
  std::vector<RouteEntry> routes;
  Error err = NetlinkDump(msg, [&](const nlmsghdr* answer) {
    if (answer->nlmsg_type != RTM_NEWROUTE) return;
    const auto* rtm = static_cast<const rtmsg*>(mnl_nlmsg_get_payload(answer));
    const std::vector<const nlattr*> attrs = ParseAttributes(answer, sizeof(rtmsg), RTA_MAX);
    // The kernel may send other tables and types too, such as the local table's entries for the
    // host's own addresses.
    if (rtm->rtm_family != AF_INET || rtm->rtm_type != RTN_UNICAST ||
        tableOf(rtm, attrs) != RT_TABLE_MAIN) {
      return;
    }
    const IPAddr dest = AttributeIPv4(attrs[RTA_DST]);
    const IPAddr gateway = AttributeIPv4(attrs[RTA_GATEWAY]);
    routes.push_back(RouteEntry{IPPrefix(dest.IsValid() ? dest : kAnyIPv4, rtm->rtm_dst_len),
                                gateway.IsValid() ? gateway : kAnyIPv4,
                                AttributeU32(attrs[RTA_OIF], 0),
                                AttributeU32(attrs[RTA_PRIORITY], 0)});
  });
  if (err) return Fail(Errorf("hostnet: list routes: %w", err));
  return routes;
}

// Covers IPv4 and IPv6. An interface appears once per matching route or hop, so one that carries
// both default routes is listed twice.
Result<std::vector<uint32_t>> DefaultRouteInterfaces() {
  NetlinkMessage msg(RTM_GETROUTE, 0);
  msg.Extra<rtmsg>()->rtm_family = AF_UNSPEC;
  std::vector<uint32_t> interfaces;
  Error err = NetlinkDump(msg, [&](const nlmsghdr* answer) {
    if (answer->nlmsg_type != RTM_NEWROUTE) return;
    const auto* rtm = static_cast<const rtmsg*>(mnl_nlmsg_get_payload(answer));
    const std::vector<const nlattr*> attrs = ParseAttributes(answer, sizeof(rtmsg), RTA_MAX);
    if ((rtm->rtm_family != AF_INET && rtm->rtm_family != AF_INET6) || rtm->rtm_dst_len != 0 ||
        rtm->rtm_type != RTN_UNICAST || tableOf(rtm, attrs) != RT_TABLE_MAIN) {
      return;
    }
    if (const uint32_t oif = AttributeU32(attrs[RTA_OIF], 0); oif != 0) {
      interfaces.push_back(oif);
    }
    // A route with several next hops names their interfaces in this list and not in RTA_OIF.
    if (const nlattr* paths = attrs[RTA_MULTIPATH]; paths != nullptr) {
      auto* hop = static_cast<const rtnexthop*>(mnl_attr_get_payload(paths));
      // left must shrink by the current hop's length before hop moves on. With two hops of 16
      // bytes it goes 32, 16, 0, and the loop ends there.
      for (int left = mnl_attr_get_payload_len(paths); RTNH_OK(hop, left);
           left -= NLMSG_ALIGN(hop->rtnh_len), hop = RTNH_NEXT(hop)) {
        interfaces.push_back(static_cast<uint32_t>(hop->rtnh_ifindex));
      }
    }
  });
  if (err) return Fail(Errorf("hostnet: list routes: %w", err));
  return interfaces;
}

Error AddIPv4Route(const IPv4Route& route) {
  if (Error err = CheckIPv4Route(route)) return err;
  // CREATE with EXCL makes an existing route an error instead of replacing it.
  NetlinkMessage msg(RTM_NEWROUTE, NLM_F_CREATE | NLM_F_EXCL);
  auto* rtm = msg.Extra<rtmsg>();
  putRoute(msg, rtm, route);
  // rtm still points into the message after putRoute has added attributes, since the message's
  // buffer is a fixed array that does not move.
  rtm->rtm_protocol = kRouteProtocol;
  // A route without a gateway reaches its destination directly on the link; one through a gateway
  // has the wider scope, which lets the kernel resolve the gateway over a link route.
  rtm->rtm_scope = route.NextHop == kAnyIPv4 ? RT_SCOPE_LINK : RT_SCOPE_UNIVERSE;
  rtm->rtm_type = RTN_UNICAST;
  msg.PutU32(RTA_PRIORITY, route.Metric);
  if (Error err = NetlinkRequest(msg)) {
    return Errorf("hostnet: add route %s via %s: %w", route.Destination, route.NextHop, err);
  }
  return Error();
}

// Scope "nowhere" and type 0 match any scope and type; the protocol and a metric other
// than 0 must match.
Error DeleteIPv4Route(const IPv4Route& route) {
  if (Error err = CheckIPv4Route(route)) return err;
  NetlinkMessage msg(RTM_DELROUTE, 0);
  auto* rtm = msg.Extra<rtmsg>();
  putRoute(msg, rtm, route);
  rtm->rtm_scope = RT_SCOPE_NOWHERE;
  // Keeps a route to the same destination that another program added from being deleted.
  rtm->rtm_protocol = kRouteProtocol;
  if (route.Metric != 0) msg.PutU32(RTA_PRIORITY, route.Metric);
  Error err = NetlinkRequest(msg);
  if (!err) return Error();
  const std::string text = Sprintf("hostnet: delete route %s via %s: %s", route.Destination,
                                   route.NextHop, err.Text());
  const int code = SysErrno(err);
  // The route or its interface is already gone. kNotFound is attached beside the kernel's error,
  // so a caller can tell this case apart and still reach the cause.
  if (code == ESRCH || code == ENOENT || code == ENODEV) return WrapError(text, {err, kNotFound});
  return WrapError(text, {err});
}

}  // namespace brisdal::hostnet
