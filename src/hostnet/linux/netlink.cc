/*
 * Sends one rtnetlink request at a time and hands the kernel's answers to a callback, with libmnl
 * doing the message layout. Requests and dumps both go through exchange, which opens a socket,
 * sends, and receives datagrams until ReadNetlinkAnswers reports the end or an error. A dump also
 * buffers its answers and starts over when the kernel says it was interrupted. The attribute
 * helpers then turn an answer into a table indexed by attribute type, whose entries point into the
 * message itself.
 */
#include "hostnet/linux/netlink.h"

#include <sys/socket.h>

#include <cerrno>
#include <memory>
#include <vector>

#include "hostnet/linux/sys_error.h"

namespace brisdal::hostnet {
namespace {

// Large enough for any one datagram the kernel sends on a dump.
constexpr size_t kReceiveBufferSize = 32768;
constexpr uint32_t kSequence = 1;  // one request per socket

struct SocketCloser {
  void operator()(mnl_socket* nl) const { mnl_socket_close(nl); }
};

// Sends msg and runs the answers through on_answer until the kernel's acknowledgement,
// the end of a dump, or an error answer.
Error exchange(nlmsghdr* msg, const NetlinkHandler& on_answer) {
  // A new socket for each exchange means that leftovers of an interrupted dump cannot be read as
  // answers to the next attempt, which uses the same sequence number.
  std::unique_ptr<mnl_socket, SocketCloser> nl(mnl_socket_open2(NETLINK_ROUTE, SOCK_CLOEXEC));
  if (!nl) return MakeSysError(errno);
  if (mnl_socket_bind(nl.get(), 0, MNL_SOCKET_AUTOPID) < 0) return MakeSysError(errno);
  // The kernel picks the port at bind, so it can be read only now; answers are checked against it.
  const uint32_t port = mnl_socket_get_portid(nl.get());
  msg->nlmsg_seq = kSequence;
  if (mnl_socket_sendto(nl.get(), msg, msg->nlmsg_len) < 0) return MakeSysError(errno);
  std::vector<char> buffer(kReceiveBufferSize);
  for (;;) {
    const ssize_t n = mnl_socket_recvfrom(nl.get(), buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return MakeSysError(errno);
    Result<bool> ended =
        ReadNetlinkAnswers(buffer.data(), static_cast<size_t>(n), kSequence, port, on_answer);
    if (!ended) return ended.error();
    // Until the end is seen, another datagram is due: a dump may span several.
    if (*ended) return Error();
  }
}

// The error code an NLMSG_ERROR or NLMSG_DONE message carries first; 0 when too short.
int carriedError(const nlmsghdr* msg) {
  if (mnl_nlmsg_get_payload_len(msg) < sizeof(int)) return 0;
  return *static_cast<const int*>(mnl_nlmsg_get_payload(msg));
}

struct AttributeTable {
  std::vector<const nlattr*>* table;
  uint16_t max_type;
};

int collect(const nlattr* attr, void* data) {
  auto* t = static_cast<AttributeTable*>(data);
  const uint16_t type = mnl_attr_get_type(attr);
  // Types above max_type are skipped, so attributes the caller does not know cannot write past the
  // table. If a type repeats, the last one stays.
  if (type <= t->max_type) (*t->table)[type] = attr;
  return MNL_CB_OK;
}

}  // namespace

const Error kDumpInterrupted = Error::New("hostnet: netlink dump interrupted");

Result<bool> ReadNetlinkAnswers(const void* datagram, size_t size, uint32_t seq, uint32_t port,
                                const NetlinkHandler& on_answer) {
  int left = static_cast<int>(size);
  for (auto* msg = static_cast<const nlmsghdr*>(datagram); mnl_nlmsg_ok(msg, left);
       msg = mnl_nlmsg_next(msg, &left)) {
    if (!mnl_nlmsg_portid_ok(msg, port) || !mnl_nlmsg_seq_ok(msg, seq)) {
      return Fail(MakeSysError(EPROTO));
    }
    // Checked before the type, so the flag also fails a dump when it arrives on the closing
    // message.
    if (msg->nlmsg_flags & NLM_F_DUMP_INTR) return Fail(kDumpInterrupted);
    switch (msg->nlmsg_type) {
      case NLMSG_NOOP: continue;
      case NLMSG_OVERRUN: return Fail(MakeSysError(ENOSPC));
      case NLMSG_ERROR:  // an acknowledgement when it carries 0
      case NLMSG_DONE: {
        const int code = carriedError(msg);
        // The kernel sends negated errno values: -2 becomes error 2, while 0 ends the exchange as
        // a success.
        if (code < 0) return Fail(MakeSysError(-code));
        return true;
      }
      default:
        if (on_answer) on_answer(msg);
    }
  }
  // The datagram ran out without a closing message, so the caller must receive again.
  return false;
}

NetlinkMessage::NetlinkMessage(uint16_t type, uint16_t flags)
    : header_(mnl_nlmsg_put_header(buffer_.data())) {
  header_->nlmsg_type = type;
  header_->nlmsg_flags = static_cast<uint16_t>(NLM_F_REQUEST | flags);
}

void NetlinkMessage::PutIPv4(uint16_t type, IPAddr addr) {
  PutBytes(type, addr.Bytes().data(), 4);
}

Error NetlinkRequest(NetlinkMessage& msg, const NetlinkHandler& on_answer) {
  // Without the acknowledgement, a request that succeeds with no answer of its own would leave
  // exchange waiting in receive.
  msg.Header()->nlmsg_flags |= NLM_F_ACK;
  return exchange(msg.Header(), on_answer);
}

// The answers are held until the dump is complete, so that an interrupted attempt's
// partial answers never reach the handler.
Error NetlinkDump(NetlinkMessage& msg, const NetlinkHandler& on_answer) {
  msg.Header()->nlmsg_flags |= NLM_F_DUMP;
  Error err;
  for (int attempt = 0; attempt < kDumpAttempts; ++attempt) {
    std::vector<std::vector<char>> answers;  // each its own allocation: aligned for nlmsghdr
    err = exchange(msg.Header(), [&](const nlmsghdr* answer) {
      const auto* bytes = reinterpret_cast<const char*>(answer);
      // Copied because exchange reuses its receive buffer for the next datagram.
      answers.emplace_back(bytes, bytes + answer->nlmsg_len);
    });
    // Only an interruption is retried; after the last attempt it is the error returned.
    if (Is(err, kDumpInterrupted)) continue;
    if (err) return err;
    for (const std::vector<char>& a : answers) {
      // Called without a check for an empty handler, which only ReadNetlinkAnswers makes, so a
      // dump needs a real one.
      on_answer(reinterpret_cast<const nlmsghdr*>(a.data()));
    }
    return Error();
  }
  return err;
}

// Absent attributes stay null. The entries are valid only as long as msg is; in a dump that ends
// when NetlinkDump returns.
std::vector<const nlattr*> ParseAttributes(const nlmsghdr* msg, size_t family_header_size,
                                           uint16_t max_type) {
  std::vector<const nlattr*> table(max_type + 1u, nullptr);
  AttributeTable t{&table, max_type};
  (void)mnl_attr_parse(msg, static_cast<unsigned>(family_header_size), collect, &t);
  return table;
}

std::vector<const nlattr*> ParseNested(const nlattr* attr, uint16_t max_type) {
  std::vector<const nlattr*> table(max_type + 1u, nullptr);
  AttributeTable t{&table, max_type};
  // A null attribute gives an all-null table, so a caller can pass on an entry of ParseAttributes
  // unchecked.
  if (attr != nullptr) (void)mnl_attr_parse_nested(attr, collect, &t);
  return table;
}

IPAddr AttributeIPv4(const nlattr* attr) {
  // Any length but 4, such as a 16-byte IPv6 address, counts as absent rather than being cut
  // short.
  if (attr == nullptr || mnl_attr_get_payload_len(attr) != 4) return IPAddr();
  const auto* b = static_cast<const uint8_t*>(mnl_attr_get_payload(attr));
  return IPAddr::V4(b[0], b[1], b[2], b[3]);
}

uint32_t AttributeU32(const nlattr* attr, uint32_t fallback) {
  if (attr == nullptr || mnl_attr_get_payload_len(attr) != 4) return fallback;
  return mnl_attr_get_u32(attr);
}

}  // namespace brisdal::hostnet
