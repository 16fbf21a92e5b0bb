// The authorized-user file as the service loads it before listening: every content ends
// in a SID or an error, and what loads maps to a user, a group or neither, never both.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "check.h"
#include "ipc/authorized_user.h"
#include "ipc/linux/linux_sid.h"
#include "ipc/sid.h"

namespace {

// The data root is a directory of this process's own.
const std::string& sidPath() {
  static const std::string path = [] {
    char dir[] = "/tmp/brisdal-fuzz-sid-XXXXXX";
    FUZZ_CHECK(::mkdtemp(dir) != nullptr);
    ::setenv("PROGRAMDATA", dir, 1);
    const std::string p = brisdal::ipc::AuthorizedSIDPath();
    std::filesystem::create_directories(std::filesystem::path(p).parent_path());
    return p;
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  {
    std::ofstream out(sidPath(), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  brisdal::Result<std::string> sid = brisdal::ipc::LoadAuthorizedUserSID();
  if (!sid) return 0;
  FUZZ_CHECK(brisdal::ipc::ParseSID(*sid).value() == *sid);  // loaded in canonical form
  (void)brisdal::ipc::IsBroadSID(*sid);
  FUZZ_CHECK(!(brisdal::ipc::SIDUser(*sid) && brisdal::ipc::SIDGroup(*sid)));
  return 0;
}
