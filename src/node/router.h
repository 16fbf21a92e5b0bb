// Router: the node's packet path between its tunnel device and the sessions, keyed by
// the tunnel address each session was given.
//
// From a client, a packet reaches the device only when it is an IPv4 packet whose
// source is the address assigned to that client's session (anti-spoofing); anything
// else is dropped and reported. From the device, a packet goes to the session that owns
// its destination address, or is dropped when no session does.
//
// Run reads the device until its Read fails (the owner closes the device to end it).
// It takes what the device holds in one pass (tun::ReadBatch, up to 64 packets), sorts
// the packets by the session they go to, keeping each session's in order, and hands
// each session its share at once on this thread, with one SendScratch for all: no copy,
// allocation or thread hand-off per packet. A Peer never blocks it (it sends what
// its transport takes at once and drops the rest), so a session that cannot keep up
// costs the others at most its share of one batch.
//
// Thread-safety: FromClient, Add and Remove may be called from any thread, beside Run.
// A batch is handed out under the table's read lock: once Remove returns, the peer it
// removed is handed nothing more.
// Ownership: the router shares the device; its owner closes it and joins Run.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "base/bytes.h"
#include "base/error.h"
#include "base/ip_addr.h"
#include "base/shared_mutex.h"
#include "core/session/session.h"
#include "tun/device.h"

namespace brisdal::node {

// A session as the router sees it.
class Peer {
 public:
  virtual ~Peer() = default;
  // Takes packets for the client, in order, without blocking: what cannot go at once
  // is dropped and counted. scratch is the router's, lent for the call. Called by the
  // router's thread only.
  virtual void Deliver(std::span<const ByteView> packets, session::SendScratch& scratch) = 0;
};

enum class Verdict {
  kForwarded,
  kSpoofed,      // IPv4, but its source is not the session's address
  kMalformed,    // not an IPv4 packet
  kDeviceError,  // the device refused it
};

class Router {
 public:
  explicit Router(std::shared_ptr<tun::Device> device) : device_(std::move(device)) {}

  // Registers the session that owns addr; false when another already does.
  bool Add(IPAddr addr, std::shared_ptr<Peer> peer);
  // Unregisters addr if peer still owns it.
  void Remove(IPAddr addr, const Peer* peer);

  // A packet a client sent from its assigned address.
  Verdict FromClient(IPAddr assigned, ByteView packet);
  // Sends what the device holds of the packets clients sent (a session calls it when
  // it has handed over all that arrived); false when that failed.
  bool FlushToHost();

  // Reads the device and hands packets out until a read fails; returns that error.
  // Runs on one thread at a time.
  Error Run();

  // Packets from the device that no session owned (or that were not IPv4).
  uint64_t UnroutedPackets() const { return unrouted_.load(); }

 private:
  // The packets of one batch that go to one peer.
  struct Share {
    Peer* peer = nullptr;
    std::vector<ByteView> packets;
  };

  // Sorts the batch into shares_ (the table's read lock held) and hands them out.
  void deliverLocked(std::span<const ByteView> batch);
  Peer* lookupLocked(ByteView packet) const;
  Share& shareOf(Peer* peer);

  const std::shared_ptr<tun::Device> device_;
  mutable SharedMutex mu_;
  std::map<uint32_t, std::shared_ptr<Peer>> peers_;  // guarded by mu_
  // Run's own, kept from one batch to the next: shares_[0, used_shares_) are this
  // batch's.
  std::vector<Share> shares_;
  size_t used_shares_ = 0;
  session::SendScratch scratch_;
  std::atomic<uint64_t> unrouted_{0};
};

// The IPv4 source and destination of a packet; nullopt for a packet that is not IPv4
// or is shorter than its header.
struct IPv4Ends {
  uint32_t Source;
  uint32_t Destination;
};
std::optional<IPv4Ends> ParseIPv4Ends(ByteView packet);

}  // namespace brisdal::node
