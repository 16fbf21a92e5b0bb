#include "core/session/errors.h"

namespace brisdal::session {

const Error kInvalidStateTransition = Error::New("invalid session state transition");
const Error kNotEstablished = Error::New("session not established");
const Error kAuthRequired = Error::New("authentication required");
const Error kAuthFailed = Error::New("authentication failed");
const Error kAuthTimeout = Error::New("authentication timeout");
const Error kTicketRejected = Error::New("ticket rejected");
const Error kSessionClosed = Error::New("session closed");
const Error kSendSeqExhausted = Error::New("send sequence exhausted");
const Error kEpochExhausted = Error::New("epoch exhausted");
const Error kRekeyAckTimeout = Error::New("rekey ack timeout");
const Error kKeepaliveDisabled = Error::New("keepalive disabled");
const Error kUnexpectedMessage = Error::New("unexpected message");
const Error kNoAnswer = Error::New("session: no answer");

}  // namespace brisdal::session
