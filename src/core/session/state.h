// The life of a session as a state machine, and what each state allows.
//
//   NEW -> TRANSPORT_CONNECTED -> SECURE_CHANNEL -> AUTHENTICATING -> ESTABLISHED
//   ESTABLISHED <-> REKEYING;  any live state -> CLOSING -> CLOSED (final)
//
// ValidTransition is the only table of allowed moves; a session never leaves CLOSED.
// Thread-safety: pure functions over plain values.
#pragma once

#include <cstdint>
#include <string>

namespace brisdal::session {

enum class State : int {
  kNew = 0,                 // created, no transport
  kTransportConnected = 1,  // transport attached, handshake not run
  kSecureChannel = 2,       // keys agreed
  kAuthenticating = 3,      // waiting for the node's verdict on AUTH
  kEstablished = 4,         // data may flow
  kRekeying = 5,            // this side started a rekey and waits for its answer
  kClosing = 6,             // being closed
  kClosed = 7,              // closed; secrets wiped
};

// "NEW", "TRANSPORT_CONNECTED", ... ; "UNKNOWN" for any other value.
std::string String(State s);

bool ValidTransition(State from, State to);

// DATA may be sent in ESTABLISHED and REKEYING.
bool CanSendData(State s);
// A rekey may run in ESTABLISHED and REKEYING.
bool CanRekey(State s);
// AUTH may be sent in AUTHENTICATING only.
bool CanSendAuth(State s);

}  // namespace brisdal::session
