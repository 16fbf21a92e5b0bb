// An in-memory connection pair: two DatagramConn ends joined back to back, for tests
// and benchmarks of everything that runs over a transport (the session, the engine).
//
// Each end writes into its peer's queues: one for stream messages, one for datagrams.
// Stream messages arrive whole, once and in order. Datagrams do too unless a fault
// filter on the writing end says otherwise: it may drop, duplicate or hold back
// (reorder) each datagram. A delay set on an end makes everything it writes readable
// only that long after the write, so that both carriers lag alike. ReadDatagrams takes
// every datagram that is readable at once. Queues are bounded:
// Write and WriteDatagram wait for room (a datagram is never dropped for lack of it,
// so only the filter loses datagrams); a datagram written with an ended context takes
// room that is free and fails with the context's error when there is none (conn.h).
//
// Errors: as conn.h says: the context's error, kTimeout for a passed deadline,
// kConnClosed on a closed end; a read from an end whose peer closed reports kEOF once
// the queue is drained, and a write to it kClosedPipe. A message of 0 or more than
// kMaxMessageSize bytes is refused ("mem: message of %d bytes").
//
// Thread-safety: as conn.h requires; the fault controls may be called at any time and
// apply to later writes. Ownership: the two ends share the queues; each end is closed
// on its own.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

#include "core/transport/conn.h"

namespace brisdal::transport {

extern const Error kClosedPipe;  // "io: read/write on closed pipe"

// What becomes of one datagram.
struct DatagramFate {
  enum class Action { kDeliver, kDrop, kDuplicate, kHold };
  Action What = Action::kDeliver;
  // kHold: delivered right after this many later datagrams have been (at least 1).
  int HoldFor = 1;
};

// Decides the fate of each datagram an end writes; called in write order.
using DatagramFilter = std::function<DatagramFate(ByteView datagram)>;

// Independent random faults per datagram, reproducible from Seed. A held datagram is
// overtaken by 1 to MaxReorder later ones.
struct RandomFaults {
  double Drop = 0;
  double Duplicate = 0;
  double Reorder = 0;
  int MaxReorder = 8;
  uint64_t Seed = 1;
};
DatagramFilter RandomDatagramFaults(RandomFaults faults);

struct MemPairOptions {
  bool Datagrams = true;          // DatagramsEnabled on both ends
  size_t StreamCapacity = 256;    // queued stream messages per direction
  size_t DatagramCapacity = 256;  // queued datagrams per direction
  transport::Profile Profile = "mem";
};

class MemConn final : public DatagramConn {
 public:
  struct Direction;  // the queues of one direction (mem_pair.cc)

  MemConn(std::shared_ptr<Direction> in, std::shared_ptr<Direction> out, bool datagrams,
          transport::Profile profile, NetAddr local, NetAddr remote);
  ~MemConn() override;

  Error Close() override;
  NetAddr LocalAddr() const override { return local_; }
  transport::Profile Profile() const override { return profile_; }
  Result<Bytes> Read(const Context& ctx) override;
  NetAddr RemoteAddr() const override { return remote_; }
  Error SetReadDeadline(Deadline deadline) override;
  Error SetWriteDeadline(Deadline deadline) override;
  Error Write(const Context& ctx, ByteView message) override;

  bool DatagramsEnabled() const override { return datagrams_; }
  Result<Bytes> ReadDatagram(const Context& ctx) override;
  // Every datagram that is readable once the first one is, as the network transports do.
  Error ReadDatagrams(const Context& ctx, std::vector<Bytes>& batch) override;
  Error WriteDatagram(const Context& ctx, ByteView datagram) override;

  // Faults of what this end writes from now on; a null filter delivers everything.
  void SetDatagramFilter(DatagramFilter filter);
  void SetDelay(std::chrono::nanoseconds delay);

 private:
  Result<Bytes> read(const Context& ctx, bool datagram);
  Error write(const Context& ctx, ByteView message, bool datagram);

  const std::shared_ptr<Direction> in_;   // what this end reads
  const std::shared_ptr<Direction> out_;  // what this end writes
  const bool datagrams_;
  const transport::Profile profile_;
  const NetAddr local_;
  const NetAddr remote_;
};

// Two connected ends: what the first writes, the second reads, and back.
std::pair<std::shared_ptr<MemConn>, std::shared_ptr<MemConn>> NewMemPair(
    MemPairOptions options = {});

}  // namespace brisdal::transport
