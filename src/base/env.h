// Setting this process's environment, which the C runtimes spell differently (setenv and
// unsetenv; _putenv_s). Reading stays std::getenv.
//
// Thread-safety: none; the environment is process-wide and unguarded, so call these only
// where no other thread reads it at the same time (start-up, a one-shot command, tests).
#pragma once

#include <optional>
#include <string>

namespace brisdal {

// Sets name to value, or removes it for nullopt.
void SetEnv(const char* name, const std::optional<std::string>& value);

}  // namespace brisdal
