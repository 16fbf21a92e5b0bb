#include "tun/windows/wintun_library.h"

#include <algorithm>
#include <mutex>

#include "base/errorf.h"
#include "base/process_log.h"
#include "base/windows/wide.h"
#include "base/windows/win_error.h"
#include "tun/device.h"

namespace brisdal::tun {
namespace {

// The library's exports are called through plain function pointers of the table's
// signatures: x64 Windows has a single calling convention, so WINAPI changes nothing.
static_assert(sizeof(void*) == 8, "the table's signatures assume the x64 calling convention");

// Long paths (\\?\...) may exceed MAX_PATH; 32,767 characters is the system's limit.
constexpr DWORD kMaxPathChars = 32768;

Result<std::wstring> executableDirectory() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(nullptr, path.data(), DWORD(path.size()));
    if (n == 0) return Fail(Errorf("wintun: resolve executable: %w", LastWinError()));
    if (n < path.size()) {
      path.resize(n);
      break;
    }
    if (path.size() >= kMaxPathChars) {
      return Fail(Errorf("wintun: resolve executable: %w", MakeWinError(ERROR_INSUFFICIENT_BUFFER)));
    }
    path.resize(path.size() * 2);
  }
  const size_t slash = path.find_last_of(L"\\/");
  if (slash == std::wstring::npos) {
    return Fail(Errorf("wintun: resolve executable: %w", MakeWinError(ERROR_BAD_PATHNAME)));
  }
  path.resize(slash);
  return path;
}

template <class Fn>
Error resolve(HMODULE module, const std::wstring& path, const char* name,
              std::function<Fn>* entry) {
  const FARPROC proc = ::GetProcAddress(module, name);
  if (proc == nullptr) {
    const Error cause = LastWinError();
    return Errorf("%w: GetProcAddress(%s, %s): %v", kErrWintunNotLinked, Narrow(path), name,
                  cause);
  }
  *entry = reinterpret_cast<Fn*>(reinterpret_cast<void*>(proc));
  return Error();
}

// Every export the table holds, or the first one missing.
Error resolveAll(HMODULE module, const std::wstring& path, WintunApi* api) {
  Error err;
  auto need = [&](const char* name, auto* entry) {
    if (!err) err = resolve(module, path, name, entry);
  };
  need("WintunCreateAdapter", &api->CreateAdapter);
  need("WintunOpenAdapter", &api->OpenAdapter);
  need("WintunCloseAdapter", &api->CloseAdapter);
  need("WintunGetAdapterLUID", &api->GetAdapterLUID);
  need("WintunStartSession", &api->StartSession);
  need("WintunEndSession", &api->EndSession);
  need("WintunGetReadWaitEvent", &api->GetReadWaitEvent);
  need("WintunReceivePacket", &api->ReceivePacket);
  need("WintunReleaseReceivePacket", &api->ReleaseReceivePacket);
  need("WintunAllocateSendPacket", &api->AllocateSendPacket);
  need("WintunSendPacket", &api->SendPacket);
  need("WintunSetLogger", &api->SetLogger);
  return err;
}

// One line on the process log per message, whatever line breaks it holds.
void logWintunMessage(int /*level*/, DWORD64 /*timestamp*/, const wchar_t* message) {
  std::string line = Narrow(message == nullptr ? L"" : message);
  std::replace_if(line.begin(), line.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
  plog::Print(line);
}

}  // namespace

Result<std::shared_ptr<const WintunApi>> LoadWintunFrom(const std::wstring& dir) {
  const std::wstring path = dir + L"\\wintun.dll";
  if (::GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
    const Error cause = LastWinError();
    return Fail(Errorf("%w: wintun.dll missing beside service binary (%s): %v",
                       kErrWintunNotLinked, Narrow(path), cause));
  }
  // No other folder is searched for the library's own imports than its own and System32.
  const HMODULE module = ::LoadLibraryExW(
      path.c_str(), nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (module == nullptr) {
    const Error cause = LastWinError();
    return Fail(Errorf("%w: LoadLibraryEx(%s): %v", kErrWintunNotLinked, Narrow(path), cause));
  }
  auto api = std::make_shared<WintunApi>();
  if (Error err = resolveAll(module, path, api.get())) {
    ::FreeLibrary(module);
    return Fail(err);
  }
  // Never freed: the table points into the module for the rest of the process.
  return std::shared_ptr<const WintunApi>(std::move(api));
}

Result<std::shared_ptr<const WintunApi>> preloadWintunBesideExecutable() {
  static std::mutex mu;
  static std::shared_ptr<const WintunApi> loaded;  // guarded by mu
  std::lock_guard lock(mu);
  if (loaded) return loaded;
  Result<std::wstring> dir = executableDirectory();
  if (!dir) return Fail(dir.error());
  Result<std::shared_ptr<const WintunApi>> api = LoadWintunFrom(*dir);
  if (!api) return api;
  (*api)->SetLogger(logWintunMessage);
  loaded = *api;
  return loaded;
}

}  // namespace brisdal::tun
