// The configuration of one session, passed by value to Session::New.
//
// Durations the protocol states in seconds (rekey interval and ack timeout, the grace
// of the previous epoch, the handshake limit, the keepalive period) all live here, so
// tests can run the same protocol in milliseconds.
//
// Thread-safety: a plain value.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "base/error.h"
#include "base/worker_pool.h"
#include "core/session/padding.h"
#include "core/session/rand_int.h"

namespace brisdal::session {

using Duration = std::chrono::nanoseconds;

struct Config {
  // Rekey when the current keys are older than this.
  Duration RekeyInterval{0};
  // Rekey after this many records sent under the current keys.
  uint64_t RekeyPacketCount = 0;
  // Rekey after this many payload bytes sent under the current keys.
  uint64_t RekeyByteCount = 0;
  // How long to wait for a rekey answer; below 1 ns means 30 s.
  Duration RekeyAckTimeout{0};
  // The least time from one completed rekey to the next: this side starts none sooner
  // (its thresholds wait), and a peer's REKEY that comes within half of it (the peer
  // measures from a moment up to a round trip earlier) goes unanswered, so that the
  // peer's watchdog sends it again later. Rekeys faster than records cross the
  // connection leave records behind two epochs, which no longer open. 0: no floor.
  Duration RekeyFloor{0};
  // The clock the floor is measured on; null means the steady clock. For tests.
  std::function<std::chrono::steady_clock::time_point()> RekeyClock;
  // Replay window size; 0 means 1024, at most 65536 (a larger one is taken as that).
  uint64_t ReplayWindow = 0;
  session::PaddingPolicy PaddingPolicy;
  // Role: true for the client.
  bool IsClient = false;
  // Upper bound for a whole record including padding.
  int64_t MTU = 0;
  // Base keepalive period; below 1 ns disables keepalive.
  Duration KeepaliveInterval{0};
  // Bound of the random delay added to the keepalive period.
  Duration KeepaliveJitter{0};
  // Source of the keepalive jitter; null means the system's cryptographic source.
  std::shared_ptr<RandomSource> KeepaliveRand;
  // Send DATA on the stream even when the connection offers datagrams.
  bool ForceStreamData = false;
  // How long records of the previous epoch still open after a rekey; below 1 ns
  // means 60 s.
  Duration PreviousEpochGrace{0};
  // The limit for the whole handshake; below 1 ns means 30 s.
  Duration HandshakeTimeout{0};
  // How long a read loop in ESTABLISHED or REKEYING waits for an authenticated record
  // after this side sent one before it ends with "session: no answer from ..."
  // (liveness.h); below 1 ns turns the check, and its probes, off.
  Duration LivenessTimeout{0};
  // The threads that seal and open the records of a large batch beside the sender's or
  // the read loop's own thread; null means the process's (WorkerPool::Shared). For tests.
  std::shared_ptr<WorkerPool> CryptoWorkers;

  // The padding policy's own check (PaddingPolicy::Validate). New does not call it:
  // it replaces an invalid policy instead.
  Error Validate() const;
};

// Rekey after 30 min, 1,000,000 records or 1 GiB, not within 1 s of the last rekey;
// ack timeout 0 (so 30 s); window
// 1024; DefaultPaddingPolicy; node role; MTU 1280; keepalive every 25 s plus up to
// 5 s; previous-epoch grace 60 s; handshake limit 30 s; liveness bound
// transport::kNoAnswerLimit (10 s).
Config DefaultConfig();

}  // namespace brisdal::session
