// Router: the node's packet path between its tunnel device and the sessions, keyed by
// the tunnel address each session was given.
//
// From a client, a packet reaches the device only when it is an IPv4 packet whose
// source is the address assigned to that client's session (anti-spoofing); anything
// else is dropped and reported. From the device, a packet goes to the session that owns
// its destination address, or is dropped when no session does. Delivery to a session
// never blocks the device's reader: a Peer queues or drops.
//
// Run reads the device until its Read fails (the owner closes the device to end it).
//
// Thread-safety: FromClient, Add and Remove may be called from any thread, beside Run.
// Ownership: the router shares the device; its owner closes it and joins Run.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>

#include "base/bytes.h"
#include "base/error.h"
#include "base/ip_addr.h"
#include "base/shared_mutex.h"
#include "tun/device.h"

namespace brisdal::node {

// A session as the router sees it.
class Peer {
 public:
  virtual ~Peer() = default;
  // Takes a packet for the client without blocking; false when it was dropped.
  virtual bool Deliver(Bytes packet) = 0;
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
  Error Run();

  // Packets from the device that no session owned (or that were not IPv4).
  uint64_t UnroutedPackets() const { return unrouted_.load(); }

 private:
  std::shared_ptr<Peer> lookup(uint32_t addr) const;

  const std::shared_ptr<tun::Device> device_;
  mutable SharedMutex mu_;
  std::map<uint32_t, std::shared_ptr<Peer>> peers_;  // guarded by mu_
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
