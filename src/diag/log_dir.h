// Where the event log's files live: <data root>/Brisdal/Client/logs.
//
// The data root is the machine-wide data directory: the "PROGRAMDATA" (or "ProgramData")
// environment variable when set, else the platform's default (/var/lib on Linux).
//
// Thread-safety: safe from any thread (the environment is only read).
#pragma once

#include <filesystem>

#include "base/error.h"

namespace brisdal::diag {

std::filesystem::path DefaultLogDir();

// Creates DefaultLogDir() with any missing parents.
brisdal::Error EnsureDirReady();

// The data root; implemented per platform.
std::filesystem::path ProgramDataDir();

}  // namespace brisdal::diag
