/*
 * Turns a state into its display name by using its number as an index, so the table's order must
 * follow the enum's values.
 */
#include "state/state.h"

#include <array>
#include <string_view>

#include "base/errorf.h"

namespace brisdal::state {
namespace {

// Display names by value.
constexpr std::array<std::string_view, 13> kNames = {
    "Disconnected",        // 0
    "Validating",          // 1
    "Preparing",           // 2
    "Preparing",           // 3
    "Preparing",           // 4
    "ConnectingTransport", // 5
    "Authenticating",      // 6
    "WaitingForConfig",    // 7
    "ConfiguringTunnel",   // 8
    "Connected",           // 9
    "Reconnecting",        // 10
    "Disconnecting",       // 11
    "Error",               // 12
};

}  // namespace

std::string String(State state) {
  const auto value = static_cast<int32_t>(state);
  // The sign is tested before the cast to size_t, which would make a negative value huge. 12 gives
  // "Error", 13 gives "State(13)".
  if (value < 0 || static_cast<size_t>(value) >= kNames.size()) return Sprintf("State(%d)", value);
  return std::string(kNames[static_cast<size_t>(value)]);
}

}  // namespace brisdal::state
