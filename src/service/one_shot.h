// The one-shot commands of brisdal-service: the installer's helpers and the self-test
// gates. The first command the options select runs; the others are ignored.
//
// Thread-safety: one call per process.
#pragma once

#include <optional>

#include "service/command_line.h"

namespace brisdal::service {

// Runs the selected command: on success prints its line on standard output and returns
// 0; on failure writes "<command>: <error>" on the process log and ends the process with
// status 1. nullopt when the options select no command.
std::optional<int> RunOneShot(const Options& options);

}  // namespace brisdal::service
