// The Windows command runner: CreateProcessW with a command line built by the C runtime's
// quoting rules, standard input from NUL, and standard output and error on one pipe that
// is read with overlapped I/O, so that a cancelled context can stop the read even while
// the program or a descendant of it still holds the pipe open.
#include <windows.h>

#include <cctype>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "base/encoding.h"
#include "base/errorf.h"
#include "base/random.h"
#include "base/run_captured.h"
#include "base/windows/command_line.h"
#include "base/windows/owned_handle.h"
#include "base/windows/wide.h"
#include "base/windows/win_error.h"

namespace brisdal {
namespace {

Error SysError(std::string_view what) { return Errorf("%s: %w", what, LastWinError()); }

bool IsAbsoluteDir(const std::string& dir) {
  const bool drive = dir.size() >= 3 && std::isalpha(static_cast<unsigned char>(dir[0])) &&
                     dir[1] == ':' && (dir[2] == '\\' || dir[2] == '/');
  const bool unc = dir.size() >= 2 && (dir[0] == '\\' || dir[0] == '/') && dir[1] == dir[0];
  return drive || unc;
}

bool IsFile(const std::string& path) {
  const DWORD attributes = ::GetFileAttributesW(Widen(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// PATH, or the system directory when PATH is unset.
std::string SearchPath() {
  if (const char* path = std::getenv("PATH")) return path;
  wchar_t system[MAX_PATH];
  const UINT n = ::GetSystemDirectoryW(system, MAX_PATH);
  return n > 0 && n < MAX_PATH ? Narrow(std::wstring_view(system, n)) : std::string();
}

Result<std::string> LookPath(const std::string& program, const std::string& path) {
  if (program.find_first_of("/\\:") != std::string::npos) return program;
  const bool has_extension = program.find('.') != std::string::npos;
  size_t begin = 0;
  while (begin <= path.size()) {
    size_t end = path.find(';', begin);
    if (end == std::string::npos) end = path.size();
    const std::string dir = path.substr(begin, end - begin);
    begin = end + 1;
    if (!IsAbsoluteDir(dir)) continue;  // never the working directory
    const std::string candidate = dir + "\\" + program;
    if (has_extension && IsFile(candidate)) return candidate;
    if (!has_extension && IsFile(candidate + ".exe")) return candidate + ".exe";
  }
  return Fail(Errorf("exec: %q: %w", program, kExecNotFound));
}

// "NAME=value" entries as the UTF-16 block CreateProcessW takes.
std::wstring EnvironmentBlock(const std::vector<std::string>& env) {
  std::wstring block;
  for (const std::string& entry : env) {
    block += Widen(entry);
    block += L'\0';
  }
  block += L'\0';
  return block;
}

// The read end of the output pipe (overlapped, ours) and its write end (inheritable, the
// child's). The name is random so that no other process can stand in for the pipe.
Error OutputPipe(OwnedHandle* read_end, OwnedHandle* write_end) {
  Result<Bytes> nonce = RandomBytes(16);
  if (!nonce) return nonce.error();
  const std::wstring name = Widen("\\\\.\\pipe\\brisdal-run-" + HexEncode(*nonce));
  read_end->Reset(::CreateNamedPipeW(
      name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
      PIPE_TYPE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0, 1 << 16, 0, nullptr));
  if (!read_end->Valid()) return SysError("pipe");
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  write_end->Reset(::CreateFileW(name.c_str(), GENERIC_WRITE, 0, &inherit, OPEN_EXISTING, 0, nullptr));
  if (!write_end->Valid()) return SysError("pipe");
  return Error();
}

// Starts the program with only the two given handles inherited.
Result<OwnedHandle> Spawn(const std::string& path, const std::string& program,
                          const std::vector<std::string>& args,
                          const std::optional<std::vector<std::string>>& env, HANDLE input,
                          HANDLE output) {
  SIZE_T size = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  auto storage = std::make_unique<char[]>(size);
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.get());
  if (!::InitializeProcThreadAttributeList(attributes, 1, 0, &size)) return Fail(SysError("fork/exec " + path));
  HANDLE inherited[] = {input, output};
  const bool listed = ::UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                                  sizeof inherited, nullptr, nullptr);
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = input;
  startup.StartupInfo.hStdOutput = output;
  startup.StartupInfo.hStdError = output;
  startup.lpAttributeList = attributes;
  std::wstring command_line = Widen(BuildCommandLine(program, args));
  std::wstring block = env ? EnvironmentBlock(*env) : std::wstring();
  PROCESS_INFORMATION process{};
  const BOOL started = listed && ::CreateProcessW(
      Widen(path).c_str(), command_line.data(), nullptr, nullptr, TRUE,
      CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT,
      env ? block.data() : nullptr, nullptr, &startup.StartupInfo, &process);
  const DWORD code = started ? ERROR_SUCCESS : ::GetLastError();
  ::DeleteProcThreadAttributeList(attributes);
  if (!started) return Fail(Errorf("fork/exec %s: %w", path, MakeWinError(code)));
  ::CloseHandle(process.hThread);
  return OwnedHandle(process.hProcess);
}

// Waits for whichever comes first: the handle or the cancel event. True for the handle.
Result<bool> WaitOrCancel(HANDLE handle, HANDLE cancel) {
  HANDLE handles[] = {handle, cancel};
  const DWORD which = ::WaitForMultipleObjects(2, handles, FALSE, INFINITE);
  if (which == WAIT_OBJECT_0) return true;
  if (which == WAIT_OBJECT_0 + 1) return false;
  return Fail(SysError("wait"));
}

// Appends everything read from pipe to out until end of file or until cancel is set;
// a read still pending then is cancelled and waited for before its buffer goes away.
Error ReadUntilEnd(HANDLE pipe, HANDLE cancel, std::string* out) {
  OwnedHandle io_done(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!io_done.Valid()) return SysError("read");
  char buf[16384];
  for (;;) {
    OVERLAPPED overlapped{};
    overlapped.hEvent = io_done.Get();
    DWORD n = 0;
    if (!::ReadFile(pipe, buf, sizeof buf, nullptr, &overlapped)) {
      const DWORD code = ::GetLastError();
      if (code == ERROR_BROKEN_PIPE) return Error();
      if (code != ERROR_IO_PENDING) return Errorf("read: %w", MakeWinError(code));
      Result<bool> done = WaitOrCancel(io_done.Get(), cancel);
      if (!done || !*done) {
        ::CancelIoEx(pipe, &overlapped);
        ::GetOverlappedResult(pipe, &overlapped, &n, TRUE);
        return done ? Error() : done.error();
      }
    }
    if (!::GetOverlappedResult(pipe, &overlapped, &n, FALSE)) {
      if (::GetLastError() == ERROR_BROKEN_PIPE) return Error();
      return SysError("read");
    }
    out->append(buf, n);
  }
}

}  // namespace

Error RunCaptured(const Context& ctx, const std::string& program,
                  const std::vector<std::string>& args, const RunOptions& options,
                  std::string* output) {
  if (Error err = ctx.Err()) return err;
  Result<std::string> path = LookPath(program, options.SearchPath.value_or(SearchPath()));
  if (!path) return path.error();

  OwnedHandle read_end, write_end;
  if (Error err = OutputPipe(&read_end, &write_end)) return err;
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  OwnedHandle input(::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                  OPEN_EXISTING, 0, nullptr));
  if (!input.Valid()) return SysError("open NUL");
  OwnedHandle cancel(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!cancel.Valid()) return SysError("event");

  Result<OwnedHandle> process = Spawn(*path, program, args, options.Env, input.Get(), write_end.Get());
  // Only the child may hold the write end now, or end of file would never come.
  write_end.Reset();
  if (!process) return process.error();

  ContextCallback on_done = ctx.OnDone([&cancel] { ::SetEvent(cancel.Get()); });
  Error read_err = ReadUntilEnd(read_end.Get(), cancel.Get(), output);
  Result<bool> exited = read_err ? Result<bool>(false) : WaitOrCancel(process->Get(), cancel.Get());
  on_done.Reset();
  if (!exited || !*exited) {
    ::TerminateProcess(process->Get(), 1);
    ::WaitForSingleObject(process->Get(), INFINITE);
    if (Error err = ctx.Err()) return err;
    return read_err ? read_err : exited.error();
  }
  DWORD code = 0;
  if (!::GetExitCodeProcess(process->Get(), &code)) return SysError("wait");
  if (code == 0) return Error();
  return MakeError<ExitError>(static_cast<int>(code), 0);
}

std::string ExitError::Text() const { return Sprintf("exit status %d", exit_code_); }

}  // namespace brisdal
