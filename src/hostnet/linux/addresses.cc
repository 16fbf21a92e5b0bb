/*
 * Lists, sets and deletes IPv4 addresses of an interface through rtnetlink messages. Setting and
 * deleting fill their requests through putAddress, so a delete names an address in the same form
 * as the request that added it. Listing goes the other way: each answer of a dump passes through
 * addressOf, which turns the kernel's message into a UnicastIPv4Info.
 */
#include "hostnet/linux/addresses.h"

#include <linux/if_addr.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <cerrno>

#include "base/errorf.h"
#include "hostnet/host_network.h"
#include "hostnet/linux/netlink.h"
#include "hostnet/linux/sys_error.h"

namespace brisdal::hostnet {
namespace {

// The order of the tests matters, since an address can carry several flags: DADFAILED together
// with TENTATIVE gives kDadDuplicate, not kDadTentative.
uint32_t dadStateOf(uint32_t flags) {
  if (flags & IFA_F_DADFAILED) return kDadDuplicate;
  if (flags & IFA_F_TENTATIVE) return kDadTentative;
  if (flags & IFA_F_DEPRECATED) return kDadDeprecated;
  return kDadPreferred;
}

UnicastIPv4Info addressOf(const nlmsghdr* msg) {
  const auto* ifa = static_cast<const ifaddrmsg*>(mnl_nlmsg_get_payload(msg));
  const std::vector<const nlattr*> attrs = ParseAttributes(msg, sizeof(ifaddrmsg), IFA_MAX);
  UnicastIPv4Info info;
  // On a point-to-point link IFA_ADDRESS holds the peer's address and IFA_LOCAL the interface's
  // own, so IFA_LOCAL goes first.
  info.Address = AttributeIPv4(attrs[IFA_LOCAL]);
  if (!info.Address.IsValid()) info.Address = AttributeIPv4(attrs[IFA_ADDRESS]);
  info.PrefixLength = ifa->ifa_prefixlen;
  info.InterfaceIndex = ifa->ifa_index;
  // Linux has no LUID, so the index serves as both identities.
  info.InterfaceLUID = ifa->ifa_index;
  // The header's ifa_flags has only 8 bits; IFA_FLAGS carries the full 32 and is preferred when
  // the kernel sends it.
  info.DadState = dadStateOf(AttributeU32(attrs[IFA_FLAGS], ifa->ifa_flags));
  if (const nlattr* cache = attrs[IFA_CACHEINFO];
      cache != nullptr && mnl_attr_get_payload_len(cache) >= sizeof(ifa_cacheinfo)) {
    const auto* ci = static_cast<const ifa_cacheinfo*>(mnl_attr_get_payload(cache));
    info.ValidLifetime = ci->ifa_valid;
    info.PreferredLifetime = ci->ifa_prefered;
  }
  return info;
}

// A request naming one address on one interface.
void putAddress(NetlinkMessage& msg, uint32_t if_index, IPAddr address, int prefix_length) {
  auto* ifa = msg.Extra<ifaddrmsg>();
  ifa->ifa_family = AF_INET;
  ifa->ifa_prefixlen = static_cast<uint8_t>(prefix_length);
  ifa->ifa_index = if_index;
  // An ordinary address, without a peer, has the same value in both attributes.
  msg.PutIPv4(IFA_LOCAL, address);
  msg.PutIPv4(IFA_ADDRESS, address);
}

}  // namespace

Result<std::vector<UnicastIPv4Info>> ListIPv4Addresses(uint32_t if_index) {
  NetlinkMessage msg(RTM_GETADDR, 0);
  msg.Extra<ifaddrmsg>()->ifa_family = AF_INET;
  std::vector<UnicastIPv4Info> addresses;
  // The request names no interface, so the dump covers them all and the callback picks out
  // if_index. An index without addresses gives an empty list, not an error.
  Error err = NetlinkDump(msg, [&](const nlmsghdr* answer) {
    if (answer->nlmsg_type != RTM_NEWADDR) return;
    const auto* ifa = static_cast<const ifaddrmsg*>(mnl_nlmsg_get_payload(answer));
    if (ifa->ifa_family == AF_INET && ifa->ifa_index == if_index) {
      addresses.push_back(addressOf(answer));
    }
  });
  if (err) return Fail(Errorf("hostnet: list addresses: %w", err));
  return addresses;
}

Error ReplaceIPv4Address(uint32_t if_index, IPAddr address, int prefix_length) {
  if (!address.Is4()) return kIPv4AddrRequired;
  NetlinkMessage msg(RTM_NEWADDR, NLM_F_CREATE | NLM_F_REPLACE);
  putAddress(msg, if_index, address, prefix_length);
  const ifa_cacheinfo forever{kInfiniteLifetime, kInfiniteLifetime, 0, 0};
  msg.PutBytes(IFA_CACHEINFO, &forever, sizeof forever);
  if (Error err = NetlinkRequest(msg)) {
    return Errorf("hostnet: add address %s/%d on %d: %w", address, prefix_length, if_index, err);
  }
  return Error();
}

Error DeleteIPv4Address(uint32_t if_index, IPAddr address, int prefix_length) {
  NetlinkMessage msg(RTM_DELADDR, 0);
  putAddress(msg, if_index, address, prefix_length);
  Error err = NetlinkRequest(msg);
  if (!err) return Error();
  const std::string text = Sprintf("hostnet: delete address %s/%d on %d: %s", address,
                                   prefix_length, if_index, err.Text());
  // EADDRNOTAVAIL means the address is not there, ENODEV that the interface is not. Only these two
  // add kNotFound; err stays among the causes, so the errno can still be found.
  const int code = SysErrno(err);
  if (code == EADDRNOTAVAIL || code == ENODEV) return WrapError(text, {err, kNotFound});
  return WrapError(text, {err});
}

}  // namespace brisdal::hostnet
