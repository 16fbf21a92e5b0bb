// Paths for the Windows tunnel tests: the test executable's folder, and a temporary
// folder removed with its contents when the test is done.
#pragma once

#include <windows.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "testutil/env.h"

namespace brisdal::tun::testutil {

inline std::filesystem::path ExecutableDir() {
  std::wstring path(32768, L'\0');
  path.resize(::GetModuleFileNameW(nullptr, path.data(), DWORD(path.size())));
  return std::filesystem::path(path).parent_path();
}

class TempDir {
 public:
  TempDir()
      : path_(brisdal::testutil::MakeUniqueDir(std::filesystem::temp_directory_path(),
                                               "brisdal_tun_")) {}
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& Path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace brisdal::tun::testutil
