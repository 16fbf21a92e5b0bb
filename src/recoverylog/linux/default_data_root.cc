#include "recoverylog/journal_file.h"

namespace brisdal::recoverylog {

// Survives a reboot, unlike the temporary directory: a journal must outlive a power loss.
std::string DefaultDataRoot() { return "/var/lib"; }

}  // namespace brisdal::recoverylog
