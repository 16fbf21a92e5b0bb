// The node's side of authentication: the ticket is checked as an EdDSA-signed JWT of
// a configured issuer, and the AUTH payload's device signature against the device key
// the ticket names.
//
// VerifyTicket checks, in order: the token's form (ParseUnverified), the issuer's
// signature, the claims' JSON, then the time claims against now: "exp" must be
// present and later than now, "nbf" and "iat" (when present) not later than now;
// finally "device_pub" must be a 32-byte key. Every failure is kInvalidAccessTicket
// wrapping its cause: a decoding error as text ("%w: %v"), or one of the kinds of
// errors.h ("%w: %w": kTicketSignatureInvalid, kTicketExpiryMissing, kTicketExpired,
// kTicketNotValidYet, kTicketUsedBeforeIssued, kTicketDeviceKeyMissing).
//
// VerifyAuth is the whole check of one AUTH payload: its exact form
// (kMalformedAuthPayload), the ticket (as above), then the device's signature over
// this session's transcript (kDeviceSignatureInvalid). It returns the verified claims.
// Thread-safety: pure functions.
#pragma once

#include <string_view>

#include "base/bytes.h"
#include "base/error.h"
#include "base/time.h"
#include "core/auth/ticket/claims.h"
#include "core/keys/ed25519.h"

namespace brisdal::ticket {

Result<Claims> VerifyTicket(std::string_view ticket, const keys::Ed25519PublicKey& issuer_key,
                            Time now);

Result<Claims> VerifyAuth(ByteView payload, ByteView transcript,
                          const keys::Ed25519PublicKey& issuer_key, Time now);

}  // namespace brisdal::ticket
