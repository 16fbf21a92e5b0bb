// The errors of the authentication payload and of access tickets.
//
// kInvalidAccessTicket is one of the shared error kinds: PeekClaims and VerifyTicket
// wrap every ticket problem with it ("%w: %v" with a decoding cause, "%w: %w" with one
// of the node-side kinds below, so both stay testable with Is).
#pragma once

#include "base/error.h"

namespace brisdal::ticket {

extern const Error kInvalidAccessTicket;       // "invalid access ticket"
extern const Error kDevicePrivateKeyRequired;  // "device private key required"
extern const Error kTicketTooLarge;            // "ticket too large"

// The node's checks.
extern const Error kMalformedAuthPayload;    // "malformed auth payload"
extern const Error kDeviceSignatureInvalid;  // "device signature invalid"
extern const Error kTicketSignatureInvalid;  // "token signature is invalid"
extern const Error kTicketExpired;           // "token is expired"
extern const Error kTicketNotValidYet;       // "token is not valid yet"
extern const Error kTicketUsedBeforeIssued;  // "token used before issued"
extern const Error kTicketExpiryMissing;     // "token has no expiry"
extern const Error kTicketDeviceKeyMissing;  // "token has no device key"

}  // namespace brisdal::ticket
