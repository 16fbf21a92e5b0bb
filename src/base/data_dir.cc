#include "base/data_dir.h"

#include <cstdlib>

namespace brisdal {

const Error kSymlinkRefused = Error::New("refusing symbolic link");

std::string DataRoot() {
  for (const char* name : {"PROGRAMDATA", "ProgramData"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return value;
  }
  return DefaultDataRoot();
}

std::string ClientDataDir() { return DataRoot() + "/Brisdal/Client"; }

}  // namespace brisdal
