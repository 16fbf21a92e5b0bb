// The control channel on Windows: a named pipe whose DACL admits LocalSystem, the
// Administrators and the authorized user.

#include <chrono>

#include "base/errorf.h"
#include "base/windows/wide.h"
#include "ipc/authorized_user.h"
#include "ipc/control_listener.h"
#include "ipc/sid.h"
#include "ipc/windows/pipe_dial.h"
#include "ipc/windows/pipe_listener.h"

namespace brisdal::ipc {

const Error kErrListenerClosed = Error::New("ipc: listener closed");
const char kDefaultPipe[] = R"(\\.\pipe\BrisdalClient)";

namespace {

// How long a client waits while every instance is busy.
constexpr std::chrono::milliseconds kBusyWait{2000};

// Generic-all for LocalSystem, the Administrators and the authorized user, in that
// order; protected, so nothing is inherited. The SID is canonical (ParseSID), so it
// cannot carry SDDL of its own.
Result<std::wstring> authorizedPipeSDDL() {
  Result<std::string> user = LoadAuthorizedUserSID();
  if (!user) return Fail(user.error());
  if (IsBroadSID(*user)) return Fail(Errorf("ipc: authorized SID is too broad (%s)", *user));
  return Widen(Sprintf("D:P(A;;GA;;;%s)(A;;GA;;;%s)(A;;GA;;;%s)", kSIDLocalSystem, kSIDAdministrators, *user));
}

}  // namespace

Result<std::unique_ptr<ControlListener>> ListenSecure(const std::string& path) {
  Result<std::wstring> sddl = authorizedPipeSDDL();
  if (!sddl) return Fail(sddl.error());
  Result<std::unique_ptr<ControlListener>> ln =
      ListenPipe(Widen(path.empty() ? kDefaultPipe : path), *sddl, SystemCreatePipe());
  if (!ln) return Fail(Errorf("ipc: ListenPipe: %w", ln.error()));
  return ln;
}

Result<std::unique_ptr<ControlConn>> DialControl(const std::string& path) {
  return DialPipe(path.empty() ? kDefaultPipe : path, kBusyWait);
}

}  // namespace brisdal::ipc
