/*
 * Defines the error values that the ticket code returns or wraps, so that callers can test for a
 * kind with Is instead of comparing message texts.
 */
#include "core/auth/ticket/errors.h"

namespace brisdal::ticket {

// The extern declarations in the header give these const objects external linkage; without that
// include each would be private to this source file.
const Error kInvalidAccessTicket = Error::New("invalid access ticket");
const Error kDevicePrivateKeyRequired = Error::New("device private key required");
const Error kTicketTooLarge = Error::New("ticket too large");

const Error kMalformedAuthPayload = Error::New("malformed auth payload");
const Error kDeviceSignatureInvalid = Error::New("device signature invalid");
const Error kTicketSignatureInvalid = Error::New("token signature is invalid");
const Error kTicketExpired = Error::New("token is expired");
const Error kTicketNotValidYet = Error::New("token is not valid yet");
const Error kTicketUsedBeforeIssued = Error::New("token used before issued");
const Error kTicketExpiryMissing = Error::New("token has no expiry");
const Error kTicketDeviceKeyMissing = Error::New("token has no device key");

}  // namespace brisdal::ticket
