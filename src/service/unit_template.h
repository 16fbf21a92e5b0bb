// The project's systemd unit (dist/systemd/brisdal.service), built into the executable
// so that the installer writes the unit that ships with it.
#pragma once

namespace brisdal::service {

extern const char kUnitTemplate[];

}  // namespace brisdal::service
