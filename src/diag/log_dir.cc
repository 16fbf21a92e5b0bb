#include "diag/log_dir.h"

#include "diag/log_file.h"

namespace brisdal::diag {

std::filesystem::path DefaultLogDir() { return ProgramDataDir() / "Brisdal" / "Client" / "logs"; }

brisdal::Error EnsureDirReady() { return CreateLogDir(DefaultLogDir()); }

}  // namespace brisdal::diag
