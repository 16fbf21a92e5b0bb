/*
 * Renders an instant as zero-padded local-time text, using Local for the offset and Civil for the
 * fields.
 */
#include "base/time_local.h"

#include <fmt/format.h>

namespace brisdal {

std::string LocalTimestamp(Time t) {
  const CivilTime c = t.Local().Civil();
  // Integer division cuts to milliseconds: 42999999 ns prints as 042.
  return fmt::format("{:04d}-{:02d}-{:02d} {:02d}:{:02d}:{:02d}.{:03d}", c.year, c.month, c.day, c.hour,
                     c.minute, c.second, c.nanosecond / 1'000'000);
}

std::string LocalLogPrefix(Time t) {
  const CivilTime c = t.Local().Civil();
  return fmt::format("{:04d}/{:02d}/{:02d} {:02d}:{:02d}:{:02d}", c.year, c.month, c.day, c.hour, c.minute,
                     c.second);
}

}  // namespace brisdal
