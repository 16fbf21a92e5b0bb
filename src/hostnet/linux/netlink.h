// Requests to the kernel's routing netlink (rtnetlink) through libmnl.
//
// Every request opens a socket of its own and closes it before returning, so nothing is
// kept between calls, calls may run on any number of threads at once, and each one acts
// on the network namespace of the thread that makes it.
//
// A dump that the kernel marks interrupted (NLM_F_DUMP_INTR: the table changed while it
// was read, so the answer may miss or repeat entries) is asked again, up to
// kDumpAttempts times; the handler sees the answers of the one complete dump only. An
// error the kernel reports at the end of a dump (in NLMSG_DONE) fails the dump.
//
// Errors: the kernel's answer or a socket failure as a SysError (sys_error.h);
// kDumpInterrupted when every attempt was interrupted; the caller adds what it was doing.
//
// Thread-safety: NetlinkMessage is a plain buffer owned by its builder; the request
// functions keep no state.
#pragma once

#include <libmnl/libmnl.h>
#include <linux/netlink.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "base/error.h"
#include "base/ip_addr.h"

namespace brisdal::hostnet {

// One request message under construction: a header, the family header (Extra), then
// attributes.
class NetlinkMessage {
 public:
  // flags besides NLM_F_REQUEST (which is always set).
  NetlinkMessage(uint16_t type, uint16_t flags);
  NetlinkMessage(const NetlinkMessage&) = delete;
  NetlinkMessage& operator=(const NetlinkMessage&) = delete;

  // The zeroed family header (rtmsg, ifaddrmsg, ifinfomsg); call once, before attributes.
  template <class T>
  T* Extra() {
    return static_cast<T*>(mnl_nlmsg_put_extra_header(header_, sizeof(T)));
  }
  void PutU32(uint16_t type, uint32_t value) { mnl_attr_put_u32(header_, type, value); }
  // An IPv4 address in network order.
  void PutIPv4(uint16_t type, IPAddr addr);
  void PutBytes(uint16_t type, const void* data, size_t size) {
    mnl_attr_put(header_, type, size, data);
  }

  nlmsghdr* Header() { return header_; }

 private:
  alignas(nlmsghdr) std::array<char, 1024> buffer_{};
  nlmsghdr* header_;
};

using NetlinkHandler = std::function<void(const nlmsghdr*)>;

inline constexpr int kDumpAttempts = 5;

// "hostnet: netlink dump interrupted"
extern const Error kDumpInterrupted;

// Reads one datagram of the kernel's answers to request seq on port, handing data
// messages to on_answer. True when the datagram ended the exchange (an acknowledgement
// or the end of a dump); the kernel's error answers, an error in NLMSG_DONE and an
// interrupted dump (kDumpInterrupted) fail.
Result<bool> ReadNetlinkAnswers(const void* datagram, size_t size, uint32_t seq, uint32_t port,
                                const NetlinkHandler& on_answer);

// Sends a request that the kernel acknowledges (NLM_F_ACK is added); answers that come
// before the acknowledgement go to on_answer, when given.
Error NetlinkRequest(NetlinkMessage& msg, const NetlinkHandler& on_answer = nullptr);

// Sends a dump request (NLM_F_DUMP is added) and hands every answer to on_answer.
Error NetlinkDump(NetlinkMessage& msg, const NetlinkHandler& on_answer);

// The attributes after a message's family header of family_header_size bytes, indexed by
// type, null where absent; types above max_type are left out.
std::vector<const nlattr*> ParseAttributes(const nlmsghdr* msg, size_t family_header_size,
                                           uint16_t max_type);
// The attributes nested in attr, indexed the same way.
std::vector<const nlattr*> ParseNested(const nlattr* attr, uint16_t max_type);

// The IPv4 address an attribute holds; unset when absent or not four bytes long.
IPAddr AttributeIPv4(const nlattr* attr);
// The 32-bit value an attribute holds; fallback when absent or of another size.
uint32_t AttributeU32(const nlattr* attr, uint32_t fallback);

}  // namespace brisdal::hostnet
