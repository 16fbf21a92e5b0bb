/*
 * Reads the host's network interfaces through rtnetlink, translates between names and indexes, and
 * sets the MTU. Listing and single lookup both convert answers with linkOf, so a link looks the
 * same either way. Lookups that find no interface return the shared adapter errors instead of a
 * raw system error.
 */
#include "hostnet/linux/links.h"

#include <linux/rtnetlink.h>
#include <net/if.h>
#include <net/if_arp.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "base/errorf.h"
#include "hostnet/adapters.h"
#include "hostnet/linux/netlink.h"
#include "hostnet/linux/sys_error.h"

namespace brisdal::hostnet {
namespace {

constexpr uint32_t kOperStatusDown = 2;
// linux/if.h's IFF_LOWER_UP (carrier), which net/if.h lacks and linux/if.h cannot join.
constexpr unsigned kFlagLowerUp = 1u << 16;
// These follow the IANA ifType numbers, which Windows reports too, so that IfType means the same
// on both platforms.
constexpr uint32_t kIfTypeOther = 1;
constexpr uint32_t kIfTypeEthernet = 6;
constexpr uint32_t kIfTypePPP = 23;
constexpr uint32_t kIfTypeWireless = 71;

// Maps the kernel's ARPHRD hardware type. Wi-Fi cards in normal use report ARPHRD_ETHER and
// therefore come out as Ethernet.
uint32_t ifTypeOf(uint16_t arp_type) {
  switch (arp_type) {
    case ARPHRD_LOOPBACK: return kIfTypeSoftwareLoopback;
    // TUN devices report ARPHRD_NONE, as they have no link-layer address.
    case ARPHRD_NONE:
    case ARPHRD_TUNNEL:
    case ARPHRD_TUNNEL6:
    case ARPHRD_IPGRE:
    case ARPHRD_SIT: return kIfTypeTunnel;
    case ARPHRD_PPP: return kIfTypePPP;
    case ARPHRD_IEEE80211:
    case ARPHRD_IEEE80211_RADIOTAP: return kIfTypeWireless;
    case ARPHRD_ETHER: return kIfTypeEthernet;
    default: return kIfTypeOther;
  }
}

std::string attributeText(const nlattr* attr) {
  if (attr == nullptr) return "";
  // The length is bounded by the payload, so text without a terminating NUL is not read past its
  // end.
  return std::string(mnl_attr_get_str(attr), ::strnlen(mnl_attr_get_str(attr),
                                                       mnl_attr_get_payload_len(attr)));
}

Link linkOf(const nlmsghdr* msg) {
  const auto* ifi = static_cast<const ifinfomsg*>(mnl_nlmsg_get_payload(msg));
  const std::vector<const nlattr*> attrs = ParseAttributes(msg, sizeof(ifinfomsg), IFLA_MAX);
  const std::vector<const nlattr*> info = ParseNested(attrs[IFLA_LINKINFO], IFLA_INFO_MAX);
  // Up takes both the administrative flag and a carrier: a card that is enabled but has no cable
  // counts as down.
  const bool up = (ifi->ifi_flags & IFF_UP) != 0 && (ifi->ifi_flags & kFlagLowerUp) != 0;
  Link link;
  link.Info.InterfaceIndex = static_cast<uint32_t>(ifi->ifi_index);
  link.Info.InterfaceLUID = link.Info.InterfaceIndex;
  link.Info.OperStatus = up ? kOperStatusUp : kOperStatusDown;
  link.Info.IfType = ifTypeOf(ifi->ifi_type);
  link.Info.FriendlyName = attributeText(attrs[IFLA_IFNAME]);
  // The kind is a driver name such as "bridge" or "veth", which LocalOnlyKind compares against; a
  // physical card has none and gets an empty text.
  link.Info.Description = attributeText(info[IFLA_INFO_KIND]);
  link.MTU = AttributeU32(attrs[IFLA_MTU], 0);
  // 0 means that the link belongs to no bridge, bond or other master.
  link.Master = AttributeU32(attrs[IFLA_MASTER], 0);
  return link;
}

}  // namespace

// A physical card enslaved to a bridge has an empty Description but a non-zero Master, so it is
// caught by the first test.
bool LocalOnlyKind(const Link& link) {
  return link.Master != 0 || link.Info.Description == "bridge" || link.Info.Description == "veth";
}

Result<std::vector<Link>> ListLinks() {
  NetlinkMessage msg(RTM_GETLINK, 0);
  msg.Extra<ifinfomsg>()->ifi_family = AF_UNSPEC;
  std::vector<Link> links;
  Error err = NetlinkDump(msg, [&](const nlmsghdr* answer) {
    if (answer->nlmsg_type == RTM_NEWLINK) links.push_back(linkOf(answer));
  });
  if (err) return Fail(Errorf("hostnet: list links: %w", err));
  return links;
}

Result<Link> LinkByIndex(uint32_t index) {
  NetlinkMessage msg(RTM_GETLINK, 0);
  auto* ifi = msg.Extra<ifinfomsg>();
  ifi->ifi_family = AF_UNSPEC;
  ifi->ifi_index = static_cast<int>(index);
  Link link;
  Error err = NetlinkRequest(msg, [&](const nlmsghdr* answer) {
    if (answer->nlmsg_type == RTM_NEWLINK) link = linkOf(answer);
  });
  // The kernel answers ENODEV for an unknown index. This is tested before the general case, which
  // would report it as a failed listing.
  if (SysErrno(err) == ENODEV) return Fail(ErrNoAdapterFriendlyName(index));
  if (err) return Fail(Errorf("hostnet: list links: %w", err));
  return link;
}

Result<uint32_t> LinkIndexByName(const std::string& name) {
  const unsigned index = ::if_nametoindex(name.c_str());
  // Interface indexes start at 1, so 0 can only mean failure.
  if (index == 0) return Fail(ErrNoAdapterForAlias(name));
  return index;
}

Result<std::string> LinkNameByIndex(uint32_t index) {
  char name[IF_NAMESIZE] = {};
  // Index 0 is refused without a system call. The buffer's IF_NAMESIZE includes the terminating
  // NUL.
  if (index == 0 || ::if_indextoname(index, name) == nullptr) {
    return Fail(ErrNoAdapterFriendlyName(index));
  }
  return std::string(name);
}

Error SetLinkMTU(const std::string& name, int mtu) {
  // Checked before the cast to unsigned below, which would turn -1 into 4294967295. Limits of the
  // device itself are left to the kernel, whose refusal comes back through NetlinkRequest.
  if (mtu <= 0) return Errorf("hostnet: bad mtu %d", mtu);
  Result<uint32_t> index = LinkIndexByName(name);
  if (!index) return index.error();
  // Without NLM_F_CREATE, RTM_NEWLINK changes an existing link and cannot create one, even if the
  // interface vanishes after the name lookup.
  NetlinkMessage msg(RTM_NEWLINK, 0);
  auto* ifi = msg.Extra<ifinfomsg>();
  ifi->ifi_family = AF_UNSPEC;
  ifi->ifi_index = static_cast<int>(*index);
  msg.PutU32(IFLA_MTU, static_cast<uint32_t>(mtu));
  if (Error err = NetlinkRequest(msg)) return Errorf("hostnet: set mtu of %s: %w", name, err);
  return Error();
}

}  // namespace brisdal::hostnet
