// PipeConn: one end of a control pipe connection, the service's or a client's, read and
// written with overlapped calls so that Shutdown can end a blocked Read or Write at once
// (control_conn.h). The service's end also disconnects the client at Shutdown, which
// then reads the end of the stream; a client's end tells the service only when it is
// destroyed, as a pipe cannot be half closed.
//
// Errors: "read: %w", "write: %w" with the system's error; a write after Shutdown fails
// as one into a closed pipe does (ERROR_BROKEN_PIPE).
//
// Thread-safety: see control_conn.h. Ownership: the pipe handle is closed by the
// destructor only.
#pragma once

#include <windows.h>

#include <atomic>
#include <memory>
#include <string>

#include "base/windows/owned_handle.h"
#include "ipc/control_conn.h"

namespace brisdal::ipc {

class PipeConn final : public ControlConn {
 public:
  enum class End { kService, kClient };

  // Takes pipe, opened for overlapped use and connected.
  static Result<std::unique_ptr<ControlConn>> Make(OwnedHandle pipe, End end);

  Result<size_t> Read(std::span<uint8_t> buf) override;
  Error Write(std::string_view data) override;
  void Shutdown() override;
  std::string Peer() const override { return peer_; }

 private:
  PipeConn(OwnedHandle pipe, End end, OwnedHandle read_done, OwnedHandle write_done, OwnedHandle shut);

  const OwnedHandle pipe_;
  const End end_;
  const OwnedHandle read_done_;   // the read's OVERLAPPED event
  const OwnedHandle write_done_;  // the write's OVERLAPPED event
  const OwnedHandle shut_;        // set once by Shutdown, never reset
  std::atomic<bool> shut_down_{false};
  std::string peer_;  // the client's user on the service's end (client_user.h); set by Make
};

// A manual-reset event, not set. Error: "CreateEvent: %w".
Result<OwnedHandle> MakeEvent();

}  // namespace brisdal::ipc
