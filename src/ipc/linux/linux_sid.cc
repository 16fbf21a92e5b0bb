#include "ipc/linux/linux_sid.h"

#include <charconv>
#include <cstdint>

namespace brisdal::ipc {
namespace {

// The number after prefix, when sid is prefix followed by a 32-bit number.
std::optional<uint32_t> numberAfter(std::string_view sid, std::string_view prefix) {
  if (!sid.starts_with(prefix)) return std::nullopt;
  const std::string_view digits = sid.substr(prefix.size());
  uint32_t v = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return v;
}

}  // namespace

std::string UserSID(uid_t uid) { return "S-1-22-1-" + std::to_string(uid); }
std::string GroupSID(gid_t gid) { return "S-1-22-2-" + std::to_string(gid); }

std::optional<uid_t> SIDUser(std::string_view sid) { return numberAfter(sid, "S-1-22-1-"); }
std::optional<gid_t> SIDGroup(std::string_view sid) { return numberAfter(sid, "S-1-22-2-"); }

}  // namespace brisdal::ipc
