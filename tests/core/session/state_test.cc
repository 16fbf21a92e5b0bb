/*
 * Checks the session state machine against an independent copy of its rules. The table of allowed
 * moves is written out by hand and compared with ValidTransition over the full cross product of
 * the states, so a move that is missing and a move that is extra both fail. A second test pins the
 * texts and the predicates for sending data, rekeying and authenticating.
 */
#include "core/session/state.h"

#include <gtest/gtest.h>

#include <set>
#include <utility>

namespace brisdal::session {
namespace {

// Both tests loop over this list, so a new state is covered only once it is added here.
constexpr State kAll[] = {
    State::kNew,         State::kTransportConnected, State::kSecureChannel, State::kAuthenticating,
    State::kEstablished, State::kRekeying,           State::kClosing,       State::kClosed};

TEST(SessionState, TransitionsAreExactlyTheTable) {
  const std::set<std::pair<State, State>> allowed = {
      {State::kNew, State::kTransportConnected},
      {State::kNew, State::kClosed},
      {State::kTransportConnected, State::kSecureChannel},
      {State::kTransportConnected, State::kClosing},
      {State::kTransportConnected, State::kClosed},
      {State::kSecureChannel, State::kAuthenticating},
      {State::kSecureChannel, State::kClosing},
      {State::kSecureChannel, State::kClosed},
      {State::kAuthenticating, State::kEstablished},
      {State::kAuthenticating, State::kClosing},
      {State::kAuthenticating, State::kClosed},
      {State::kEstablished, State::kRekeying},
      {State::kEstablished, State::kClosing},
      {State::kEstablished, State::kClosed},
      {State::kRekeying, State::kEstablished},
      {State::kRekeying, State::kClosing},
      {State::kRekeying, State::kClosed},
      {State::kClosing, State::kClosed},
  };
  for (State from : kAll) {
    for (State to : kAll) {
      // Of the 64 pairs 18 are allowed and the other 46 must be refused, among them a state to
      // itself and anything out of kClosed.
      EXPECT_EQ(ValidTransition(from, to), allowed.count({from, to}) == 1)
          << String(from) << " -> " << String(to);
    }
  }
  // A value outside the enumeration is refused even towards kClosed, which the other open states
  // may enter.
  EXPECT_FALSE(ValidTransition(static_cast<State>(42), State::kClosed));
}

TEST(SessionState, TextsAndPredicates) {
  EXPECT_EQ(String(State::kTransportConnected), "TRANSPORT_CONNECTED");
  EXPECT_EQ(String(State::kClosed), "CLOSED");
  EXPECT_EQ(String(static_cast<State>(8)), "UNKNOWN");
  for (State s : kAll) {
    // Data keeps flowing during a rekey, so kRekeying counts here just like kEstablished.
    const bool data = s == State::kEstablished || s == State::kRekeying;
    EXPECT_EQ(CanSendData(s), data) << String(s);
    EXPECT_EQ(CanRekey(s), data) << String(s);
    EXPECT_EQ(CanSendAuth(s), s == State::kAuthenticating) << String(s);
  }
}

}  // namespace
}  // namespace brisdal::session
