/*
 * Parses SID text into one canonical spelling and maps Unix user and group ids to SIDs and back.
 * ParseSID splits the text at its dashes and rebuilds it from the parsed numbers, so equal SIDs
 * become equal strings; the exact comparisons in IsBroadSID and the prefix matches count on that
 * form. User ids sit under S-1-22-1- and group ids under S-1-22-2-, which tells the two apart.
 */
#include "ipc/sid.h"

#include <charconv>
#include <cstdint>
#include <vector>

#include "base/errorf.h"

namespace brisdal::ipc {
namespace {

constexpr size_t kMaxSubAuthorities = 15;
constexpr uint64_t kMaxAuthority = (uint64_t{1} << 48) - 1;

// from_chars takes no plus sign or space, and the end check refuses leftovers such as the x10 of
// 0x10. Leading zeros pass: 007 is 7.
std::optional<uint64_t> parseNumber(std::string_view s, uint64_t max) {
  uint64_t v = 0;
  if (s.empty()) return std::nullopt;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size() || v > max) return std::nullopt;
  return v;
}

// Empty parts are kept: S-1--5 gives S, 1, an empty part and 5, and parseNumber then refuses the
// empty one.
std::vector<std::string_view> splitDashes(std::string_view s) {
  std::vector<std::string_view> parts;
  for (;;) {
    const size_t dash = s.find('-');
    parts.push_back(s.substr(0, dash));
    if (dash == std::string_view::npos) return parts;
    s.remove_prefix(dash + 1);
  }
}

// The number after prefix, when sid is prefix followed by a 32-bit number.
std::optional<uint32_t> numberAfter(std::string_view sid, std::string_view prefix) {
  if (!sid.starts_with(prefix)) return std::nullopt;
  const auto v = parseNumber(sid.substr(prefix.size()), UINT32_MAX);
  if (!v) return std::nullopt;
  return static_cast<uint32_t>(*v);
}

}  // namespace

Result<std::string> ParseSID(std::string_view text) {
  const Error invalid = Errorf("ipc: invalid SID %q", text);
  const std::vector<std::string_view> parts = splitDashes(text);
  // S, 1 and the authority are required and up to 15 numbers may follow, so 3 to 18 parts pass.
  if (parts.size() < 3 || parts.size() > 3 + kMaxSubAuthorities) return Fail(invalid);
  if (parts[0] != "S" && parts[0] != "s") return Fail(invalid);
  if (parts[1] != "1") return Fail(invalid);
  const auto authority = parseNumber(parts[2], kMaxAuthority);
  if (!authority) return Fail(invalid);
  // Example: s-1-022-1-01000 becomes S-1-22-1-1000.
  std::string sid = "S-1-" + std::to_string(*authority);
  for (size_t i = 3; i < parts.size(); ++i) {
    const auto sub = parseNumber(parts[i], UINT32_MAX);
    if (!sub) return Fail(invalid);
    sid += "-" + std::to_string(*sub);
  }
  return sid;
}

bool IsBroadSID(std::string_view sid) {
  for (std::string_view broad : {kSIDEveryone, kSIDAuthenticatedUsers, kSIDInteractive, kSIDUsers}) {
    if (sid == broad) return true;
  }
  return false;
}

std::string UserSID(uid_t uid) { return "S-1-22-1-" + std::to_string(uid); }
std::string GroupSID(gid_t gid) { return "S-1-22-2-" + std::to_string(gid); }

// S-1-22-1-1000 gives 1000 here, while S-1-22-2-1000 and S-1-22-1-1000-5 give nothing.
std::optional<uid_t> SIDUser(std::string_view sid) { return numberAfter(sid, "S-1-22-1-"); }
std::optional<gid_t> SIDGroup(std::string_view sid) { return numberAfter(sid, "S-1-22-2-"); }

}  // namespace brisdal::ipc
