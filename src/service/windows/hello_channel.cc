// The hello exchange over a named pipe, with overlapped I/O so that each step ends at
// its deadline even when the server never answers.
#include "service/hello_channel.h"

#include <windows.h>

#include "base/errorf.h"
#include "base/windows/owned_handle.h"
#include "base/windows/wide.h"
#include "base/windows/win_error.h"

namespace brisdal::service {
namespace {

using Clock = std::chrono::steady_clock;

DWORD msUntil(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<DWORD>(left);
}

// Opens the pipe, waiting while every instance is busy, up to limit. Identification
// only: the server may learn who asks but cannot act as the (elevated) installer.
Result<OwnedHandle> connect(const std::string& path, std::chrono::milliseconds limit) {
  const std::wstring name = Widen(path);
  const auto deadline = Clock::now() + limit;
  for (;;) {
    OwnedHandle pipe(::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr));
    if (pipe.Valid()) return pipe;
    const DWORD code = ::GetLastError();
    if (code != ERROR_PIPE_BUSY) return Fail(Errorf("dial %s: %w", path, MakeWinError(code)));
    const DWORD wait = msUntil(deadline);
    if (wait == 0 || !::WaitNamedPipeW(name.c_str(), wait)) {
      if (wait == 0 || ::GetLastError() == ERROR_SEM_TIMEOUT) return Fail(Errorf("dial %s: i/o timeout", path));
      return Fail(Errorf("dial %s: %w", path, LastWinError()));
    }
  }
}

// Runs one overlapped read or write to its end or the deadline; the bytes moved.
Result<DWORD> transfer(HANDLE pipe, bool write, void* buf, DWORD size, Clock::time_point deadline,
                       const char* what) {
  OwnedHandle done(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!done.Valid()) return Fail(Errorf("%s: %w", what, LastWinError()));
  OVERLAPPED overlapped{};
  overlapped.hEvent = done.Get();
  const BOOL at_once = write ? ::WriteFile(pipe, buf, size, nullptr, &overlapped)
                             : ::ReadFile(pipe, buf, size, nullptr, &overlapped);
  if (!at_once && ::GetLastError() != ERROR_IO_PENDING) {
    const DWORD code = ::GetLastError();
    if (code == ERROR_BROKEN_PIPE || code == ERROR_PIPE_NOT_CONNECTED) return Fail(Errorf("%s: EOF", what));
    return Fail(Errorf("%s: %w", what, MakeWinError(code)));
  }
  DWORD n = 0;
  if (!at_once && ::WaitForSingleObject(done.Get(), msUntil(deadline)) != WAIT_OBJECT_0) {
    // The buffer must outlive the request: cancel it and wait for it to end.
    ::CancelIoEx(pipe, &overlapped);
    ::GetOverlappedResult(pipe, &overlapped, &n, TRUE);
    return Fail(Errorf("%s: i/o timeout", what));
  }
  if (!::GetOverlappedResult(pipe, &overlapped, &n, FALSE)) {
    const DWORD code = ::GetLastError();
    if (code == ERROR_BROKEN_PIPE || code == ERROR_PIPE_NOT_CONNECTED) return Fail(Errorf("%s: EOF", what));
    return Fail(Errorf("%s: %w", what, MakeWinError(code)));
  }
  return n;
}

Error writeAll(HANDLE pipe, std::string_view data, Clock::time_point deadline) {
  while (!data.empty()) {
    Result<DWORD> n = transfer(pipe, true, const_cast<char*>(data.data()), static_cast<DWORD>(data.size()), deadline,
                               "write");
    if (!n) return n.error();
    data.remove_prefix(*n);
  }
  return Error();
}

Result<std::string> readLine(HANDLE pipe, Clock::time_point deadline) {
  std::string line;
  char buf[4096];
  for (;;) {
    Result<DWORD> n = transfer(pipe, false, buf, sizeof buf, deadline, "read");
    if (!n) return Fail(n.error());
    line.append(buf, *n);
    if (const size_t end = line.find('\n'); end != std::string::npos) return line.substr(0, end);
    if (line.size() > kMaxHelloReply) return Fail(Errorf("read: reply line longer than %d bytes", kMaxHelloReply));
  }
}

}  // namespace

Result<std::string> ExchangeHelloLine(const std::string& path, std::string_view request,
                                      std::chrono::milliseconds connect_limit, std::chrono::milliseconds io_limit) {
  Result<OwnedHandle> pipe = connect(path, connect_limit);
  if (!pipe) return Fail(pipe.error());
  const auto deadline = Clock::now() + io_limit;
  if (Error err = writeAll(pipe->Get(), request, deadline)) return Fail(err);
  return readLine(pipe->Get(), deadline);
}

}  // namespace brisdal::service
