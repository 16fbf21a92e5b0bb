// An environment variable set for a scope, and fresh directory names, for tests on every
// platform.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "base/env.h"

namespace brisdal::testutil {

// Sets an environment variable (or unsets it, for nullopt) for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    SetEnv(name, value);
  }
  ~ScopedEnv() { SetEnv(name_, old_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// Creates a new directory named prefix + a random suffix under base and returns it.
std::filesystem::path MakeUniqueDir(const std::filesystem::path& base, const std::string& prefix);

}  // namespace brisdal::testutil
