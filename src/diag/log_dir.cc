/*
 * Places the logs in a "logs" folder under the client data directory and creates it through
 * CreateLogDir.
 */
#include "diag/log_dir.h"

#include "base/data_dir.h"
#include "diag/log_file.h"

namespace brisdal::diag {

std::filesystem::path DefaultLogDir() { return std::filesystem::path(ClientDataDir()) / "logs"; }

brisdal::Error EnsureDirReady() { return CreateLogDir(DefaultLogDir()); }

}  // namespace brisdal::diag
