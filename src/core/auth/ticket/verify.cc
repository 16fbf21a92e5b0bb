/*
 * Decides whether a client is let in by following a chain: the issuer's key vouches for the
 * ticket, the ticket names the device key, and the device key vouches for this session. Each link
 * is used only after the one before it has held, and the first failure ends the check.
 */
#include "core/auth/ticket/verify.h"

#include <algorithm>

#include "base/errorf.h"
#include "core/auth/ticket/auth_payload.h"
#include "core/auth/ticket/errors.h"
#include "core/auth/ticket/jwt.h"

namespace brisdal::ticket {
namespace {

Error checkTimes(const Claims& claims, Time now) {
  if (!claims.ExpiresAt) return kTicketExpiryMissing;
  // There is no allowance for clock differences. With all three times at 1000, a now of 1000 is
  // already expired, while "nbf" and "iat" alone would accept it.
  if (now >= *claims.ExpiresAt) return kTicketExpired;
  if (claims.NotBefore && now < *claims.NotBefore) return kTicketNotValidYet;
  if (claims.IssuedAt && now < *claims.IssuedAt) return kTicketUsedBeforeIssued;
  return Error();
}

}  // namespace

Result<Claims> VerifyTicket(std::string_view ticket, const keys::Ed25519PublicKey& issuer_key,
                            Time now) {
  auto token = ParseUnverified(ticket);
  if (!token) return Fail(Errorf("%w: %v", kInvalidAccessTicket, token.error()));
  if (Error err = VerifyEdDSA(*token, issuer_key)) {
    return Fail(Errorf("%w: %w", kInvalidAccessTicket, err));
  }
  auto claims = DecodeClaims(AsText(token->Claims));
  if (!claims) return Fail(Errorf("%w: %v", kInvalidAccessTicket, claims.error()));
  if (Error err = checkTimes(*claims, now)) {
    return Fail(Errorf("%w: %w", kInvalidAccessTicket, err));
  }
  // An absent key is empty and fails here too. VerifyAuth relies on this size when it copies the
  // key.
  if (claims->DevicePub.size() != keys::kEd25519PublicKeySize) {
    return Fail(Errorf("%w: %w", kInvalidAccessTicket, kTicketDeviceKeyMissing));
  }
  return claims;
}

Result<Claims> VerifyAuth(ByteView payload, ByteView transcript,
                          const keys::Ed25519PublicKey& issuer_key, Time now) {
  auto auth = DecodeAuthPayload(payload);
  if (!auth) return Fail(auth.error());
  auto claims = VerifyTicket(auth->Ticket, issuer_key, now);
  if (!claims) return Fail(claims.error());
  keys::Ed25519PublicKey device_key;
  // std::copy checks no bounds; the size test in VerifyTicket is what makes the key fit the array.
  std::copy(claims->DevicePub.begin(), claims->DevicePub.end(), device_key.begin());
  if (Error err = VerifyAuthSignature(*auth, transcript, device_key)) return Fail(err);
  return claims;
}

}  // namespace brisdal::ticket
