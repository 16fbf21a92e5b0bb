// Loading the virtual-adapter library, wintun.dll, which must lie beside the service
// executable. It is loaded by its full path, and its own dependencies are looked for only
// in its folder and in System32: neither the working directory nor PATH can slip another
// library in. Once loaded it stays loaded for the life of the process, and the table
// points into it.
//
// Errors (each caused by kErrWintunNotLinked but the first):
//   "wintun: resolve executable: %w"
//   "%w: wintun.dll missing beside service binary (%s): %v"   (path, file-system error)
//   "%w: LoadLibraryEx(%s): %v"                               (path, load error)
//   "%w: GetProcAddress(%s, %s): %v"                          (path, export name, error)
//
// Thread-safety: both functions may be called from any thread.
#pragma once

#include <memory>
#include <string>

#include "base/error.h"
#include "tun/windows/wintun_api.h"

namespace brisdal::tun {

// The library beside the running executable. A library once loaded is kept and returned
// again; a failure is tried afresh on the next call. The first time it loads, its
// diagnostic messages are routed to the process log, one line each.
Result<std::shared_ptr<const WintunApi>> preloadWintunBesideExecutable();

// The library in dir, without keeping it for later calls or touching its logger.
Result<std::shared_ptr<const WintunApi>> LoadWintunFrom(const std::wstring& dir);

}  // namespace brisdal::tun
