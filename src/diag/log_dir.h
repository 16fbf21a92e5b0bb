// Where the event log's files live: <client data directory>/logs (base/data_dir.h).
//
// Thread-safety: safe from any thread (the environment is only read).
#pragma once

#include <filesystem>

#include "base/error.h"

namespace brisdal::diag {

std::filesystem::path DefaultLogDir();

// Makes DefaultLogDir() as CreateLogDir does.
brisdal::Error EnsureDirReady();

}  // namespace brisdal::diag
