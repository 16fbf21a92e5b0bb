// The fixed errors of a session, compared by identity (Is) through any wrapping.
//
// The record layer's own kinds live beside the code that raises them and are reused
// here: "aead authentication failed" (core/keys/aead.h), "replay detected"
// (core/replay/window.h), "frame too short" and "frame exceeds maximum size"
// (core/packet/errors.h).
#pragma once

#include "base/error.h"

namespace brisdal::session {

extern const Error kInvalidStateTransition;  // "invalid session state transition"
extern const Error kNotEstablished;          // "session not established"
extern const Error kAuthRequired;            // "authentication required"
extern const Error kAuthFailed;              // "authentication failed"
extern const Error kAuthTimeout;             // "authentication timeout"
extern const Error kTicketRejected;          // "ticket rejected"
extern const Error kSessionClosed;           // "session closed"
extern const Error kSendSeqExhausted;        // "send sequence exhausted"
extern const Error kEpochExhausted;          // "epoch exhausted"
extern const Error kRekeyAckTimeout;         // "rekey ack timeout"
extern const Error kKeepaliveDisabled;       // "keepalive disabled"
// Nothing authenticated came back for the liveness bound ("%w from node in 10s").
extern const Error kNoAnswer;  // "session: no answer"
// A message the peer's role never sends ("%w: auth_ok from client").
extern const Error kUnexpectedMessage;  // "unexpected message"

}  // namespace brisdal::session
