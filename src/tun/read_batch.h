// ReadBatch: the packets one reader takes from a Device in one pass, each in its own
// place of one reused buffer: one read that may wait, then every packet that is there
// already (Device::ReadReady: the segments of a super-packet the device cuts, and what
// else the system has queued), up to kMaxPackets. Reading allocates nothing once the
// buffer is made, and a batch costs one wake-up of the reader however many packets it
// holds: what piled up while the reader was busy goes on together.
//
// Errors: the device's Read error; the packets read before it are dropped with the
// batch. Thread-safety: one reader at a time, as Device::Read. Ownership: the views
// point into the batch and are valid until the next Read.
#pragma once

#include <cstddef>
#include <vector>

#include "base/bytes.h"
#include "base/error.h"
#include "tun/device.h"

namespace brisdal::tun {

class ReadBatch {
 public:
  // A batch never holds more than the segments of one 64 kB super-packet by much.
  static constexpr size_t kMaxPackets = 64;

  ReadBatch();

  // Reads the next batch, replacing the last one; the first read waits, the others
  // take only what is there.
  Error Read(Device& device);

  const std::vector<ByteView>& Packets() const { return packets_; }

 private:
  Bytes arena_;
  std::vector<ByteView> packets_;
};

}  // namespace brisdal::tun
