#include <random>

#include "testutil/env.h"

namespace brisdal::testutil {

std::filesystem::path MakeUniqueDir(const std::filesystem::path& base, const std::string& prefix) {
  std::random_device random;
  for (;;) {
    const std::filesystem::path dir = base / (prefix + std::to_string(random()));
    if (std::filesystem::create_directory(dir)) return dir;
  }
}

}  // namespace brisdal::testutil
