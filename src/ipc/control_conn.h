// The control channel's transport seam: a listener that admits only the peers allowed
// to drive the service, and the byte stream of one admitted client. The Linux back end
// is a Unix socket checked with the peer's credentials (control_listener.h); another
// platform brings its own.
//
// Thread-safety: a connection may be read by one thread and written by another at the
// same time; Shutdown may be called from any thread, at any time, more than once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"

namespace brisdal::ipc {

class ControlConn {
 public:
  virtual ~ControlConn() = default;

  // Reads what has arrived, at most buf.size() bytes, waiting for at least one; 0 at the
  // end of the stream (and after Shutdown).
  virtual Result<size_t> Read(std::span<uint8_t> buf) = 0;

  // Writes all of data, waiting as long as the peer does not read.
  virtual Error Write(std::string_view data) = 0;

  // Ends the stream both ways: blocked and later reads return 0, writes fail. The
  // descriptor itself is released only by the destructor, so a thread still inside Read
  // or Write is never left using a closed descriptor.
  virtual void Shutdown() = 0;

  // Who is on the other end, the key its connections are counted under
  // (client_quota.h): the user it runs as ("uid=1000" on Linux, the user's SID on
  // Windows); empty on a client's end, whose peer is the service.
  virtual std::string Peer() const = 0;
};

class ControlListener {
 public:
  virtual ~ControlListener() = default;

  // Waits for the next admitted client. Peers that may not drive the service are
  // refused inside, before a byte is read from them, and never returned. After Close it
  // fails with kErrListenerClosed.
  virtual Result<std::unique_ptr<ControlConn>> Accept() = 0;

  // Stops accepting and wakes a blocked Accept; connections accepted earlier stay open.
  virtual void Close() = 0;
};

// "ipc: listener closed"
extern const Error kErrListenerClosed;

}  // namespace brisdal::ipc
