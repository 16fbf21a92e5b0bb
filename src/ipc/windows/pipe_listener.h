// The control pipe's listener: ListenPipe makes the first instance of a named pipe with
// the settings control_listener.h describes and the given security descriptor; Accept
// waits for a client on an idle instance with an overlapped ConnectNamedPipe that Close
// ends at once, and makes the next instance before handing the connection over, so that
// a client that comes meanwhile finds one waiting instead of "all pipe instances are
// busy".
//
// The pipe is made through CreatePipeFunc, CreateNamedPipeW in production, so that a
// test can see the settings each instance is made with.
//
// The system running out of handles or memory while an instance is made or connected
// (ERROR_NO_SYSTEM_RESOURCES, ERROR_NOT_ENOUGH_MEMORY, ...) is waited out with a
// back-off of 10 ms doubling to 1 s, logged once as WARN "IPC" "accept_failed", and
// does not end Accept.
//
// Errors: "SDDL: %w" (a descriptor the system cannot read), "CreateNamedPipe %s: %w",
// "ConnectNamedPipe: %w"; Accept after Close: kErrListenerClosed.
//
// Thread-safety: see control_conn.h; Accept is called by one thread at a time.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <string>

#include "base/error.h"
#include "ipc/control_conn.h"

namespace brisdal::ipc {

// The pipe's buffers, each way.
inline constexpr DWORD kPipeBufferSize = 65536;

using CreatePipeFunc = std::function<HANDLE(const wchar_t* name, DWORD open_mode, DWORD pipe_mode,
                                            DWORD max_instances, DWORD out_size, DWORD in_size,
                                            DWORD default_timeout, SECURITY_ATTRIBUTES* security)>;

// The system's CreateNamedPipeW.
CreatePipeFunc SystemCreatePipe();

Result<std::unique_ptr<ControlListener>> ListenPipe(const std::wstring& name, const std::wstring& sddl,
                                                    CreatePipeFunc create);

}  // namespace brisdal::ipc
