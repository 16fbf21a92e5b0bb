// What the node does with an AUTH payload before anything is trusted: the payload's
// form, the ticket's JWT form and its claims, and the whole check against a fixed
// issuer key and transcript. Every input ends in a value or an error.
#include "check.h"
#include "core/auth/ticket/auth_payload.h"
#include "core/auth/ticket/claims.h"
#include "core/auth/ticket/jwt.h"
#include "core/auth/ticket/verify.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace brisdal;
  const ByteView input(data, size);
  if (auto payload = ticket::DecodeAuthPayload(input)) {
    FUZZ_CHECK(2 + payload->Ticket.size() + payload->Signature.size() == size);
  }
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto token = ticket::ParseUnverified(text)) (void)ticket::DecodeClaims(AsText(token->Claims));
  (void)ticket::DecodeClaims(text);
  (void)ticket::PeekClaims(text);
  keys::Ed25519PublicKey issuer{};
  (void)ticket::VerifyAuth(input, ByteView(), issuer, Time::FromUnix(2000000000));
  return 0;
}
