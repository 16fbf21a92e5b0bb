/*
 * Turns a session state into text and answers which moves and sends it permits, from the passed
 * value alone, storing and changing nothing.
 */
#include "core/session/state.h"

namespace brisdal::session {

std::string String(State s) {
  switch (s) {
    case State::kNew: return "NEW";
    case State::kTransportConnected: return "TRANSPORT_CONNECTED";
    case State::kSecureChannel: return "SECURE_CHANNEL";
    case State::kAuthenticating: return "AUTHENTICATING";
    case State::kEstablished: return "ESTABLISHED";
    case State::kRekeying: return "REKEYING";
    case State::kClosing: return "CLOSING";
    case State::kClosed: return "CLOSED";
  }
  // Reached only by a number cast to State outside 0 to 7.
  return "UNKNOWN";
}

bool ValidTransition(State from, State to) {
  switch (from) {
    // With no transport attached there is no kClosing step: a new session that ends goes straight
    // to kClosed.
    case State::kNew: return to == State::kTransportConnected || to == State::kClosed;
    case State::kTransportConnected:
      return to == State::kSecureChannel || to == State::kClosing || to == State::kClosed;
    case State::kSecureChannel:
      return to == State::kAuthenticating || to == State::kClosing || to == State::kClosed;
    case State::kAuthenticating:
      return to == State::kEstablished || to == State::kClosing || to == State::kClosed;
    case State::kEstablished:
      return to == State::kRekeying || to == State::kClosing || to == State::kClosed;
    case State::kRekeying:
      // The way back to kEstablished lets rekeys repeat; staying in kRekeying is refused, as is
      // any move from a state to itself.
      return to == State::kEstablished || to == State::kClosing || to == State::kClosed;
    case State::kClosing: return to == State::kClosed;
    case State::kClosed: return false;
  }
  return false;
}

bool CanSendData(State s) { return s == State::kEstablished || s == State::kRekeying; }
bool CanRekey(State s) { return s == State::kEstablished || s == State::kRekeying; }
bool CanSendAuth(State s) { return s == State::kAuthenticating; }

}  // namespace brisdal::session
