// The client connection state: what the connection is doing now, as the user interface
// sees it in every status snapshot.
//
// The numbers are fixed: other code compares against Connected (9), Reconnecting (10),
// Disconnecting (11) and Error (12), so new states may only be appended. Values 2, 3 and 4
// share the display name "Preparing"; only 3 is ever entered.
//
// Thread-safety: plain values and pure functions.
#pragma once

#include <cstdint>
#include <string>

namespace brisdal::state {

enum class State : int32_t {
  kDisconnected = 0,
  kValidating = 1,  // never entered
  kPreparing2 = 2,  // never entered
  kPreparing = 3,   // start of the connect sequence
  kPreparing4 = 4,  // never entered
  kConnectingTransport = 5,
  kAuthenticating = 6,
  kWaitingForConfig = 7,
  kConfiguringTunnel = 8,
  kConnected = 9,
  kReconnecting = 10,
  kDisconnecting = 11,
  kError = 12,
};

// The display name that goes on the wire ("Connected"); "State(%d)" for a value outside
// 0 to 12.
std::string String(State state);

}  // namespace brisdal::state
