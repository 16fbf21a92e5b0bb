#include "diag/sanitize.h"

#include <gtest/gtest.h>

#include <string>

namespace brisdal::diag {
namespace {

struct Case {
  std::string name;
  std::string in;
  std::string want;
};

void runCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) EXPECT_EQ(Sanitize(c.in), c.want) << c.name;
}

TEST(Sanitize, PrivateKeyBlocks) {
  runCases({
      {"block with label, across lines",
       "key: -----BEGIN RSA PRIVATE KEY-----\nMIIEow\nAKCA\n-----END RSA PRIVATE KEY----- done",
       "key: [REDACTED_PRIVATE_KEY] done"},
      {"two blocks end at their nearest end marker",
       "-----BEGIN PRIVATE KEY-----a-----END PRIVATE KEY----- keep "
       "-----BEGIN EC PRIVATE KEY-----b-----END EC PRIVATE KEY-----",
       "[REDACTED_PRIVATE_KEY] keep [REDACTED_PRIVATE_KEY]"},
      {"an invalid byte inside does not stop the match",
       "-----BEGIN PRIVATE KEY-----\nab\xff\xfe" "cd\n-----END PRIVATE KEY-----",
       "[REDACTED_PRIVATE_KEY]"},
      {"public key stays", "-----BEGIN PUBLIC KEY-----x-----END PUBLIC KEY-----",
       "-----BEGIN PUBLIC KEY-----x-----END PUBLIC KEY-----"},
      {"marker case matters", "-----begin private key-----x-----end private key-----",
       "-----begin private key-----x-----end private key-----"},
      {"no end marker: to the end of the text", "pem -----BEGIN PRIVATE KEY-----\nMIIE",
       "pem [REDACTED_PRIVATE_KEY]"},
  });
}

TEST(Sanitize, BearerCredentials) {
  runCases({
      {"header words stay", "sent Authorization: Bearer abc.DEF-123 ok",
       "sent Authorization: Bearer [REDACTED] ok"},
      {"any case and spacing", "authorization:BEARER\tsecretvalue",
       "authorization:BEARER\t[REDACTED]"},
      {"invalid byte inside the credential", "Authorization: Bearer abc\xff" "def rest",
       "Authorization: Bearer [REDACTED] rest"},
      {"bearer needs a space after it", "Authorization: Bearerx", "Authorization: Bearerx"},
  });
}

TEST(Sanitize, AccessTicketsAndTokens) {
  const std::string user(kUserAccessTokenPrefix);
  const std::string node(kNodeAccessTokenPrefix);
  runCases({
      {"access_ticket with 11 characters stays", "access_ticket=abcdefghijk",
       "access_ticket=abcdefghijk"},
      {"access_ticket with 12 characters", "access_ticket=abcdefghijkl",
       "access_ticket=[REDACTED]"},
      {"colon and spaces kept in the prefix part", "ACCESS_TICKET : aB3.x_y-z+w/v=u tail",
       "ACCESS_TICKET : [REDACTED] tail"},
      {"user token", "tok " + user + "Zm9vYmFyYmF6cXV4", "tok " + user + "[REDACTED]"},
      {"node token", node + "0123456789ab", node + "[REDACTED]"},
      {"token prefix in capitals", "USER_ACCESS_0123456789ab", "USER_ACCESS_[REDACTED]"},
      {"token with 11 characters stays", user + "0123456789a", user + "0123456789a"},
      {"prefix inside a word stays", "x" + user + "0123456789ab", "x" + user + "0123456789ab"},
      {"a JWT as ticket goes with rule 3", "access_ticket=eyJhbGciOiJ.eyJzdWIiOiJ.c2lnbmF0dXJl",
       "access_ticket=[REDACTED]"},
      {"a quoted JSON member", R"({"access_ticket":"abcdefghijkl"})",
       R"({"access_ticket":"[REDACTED]"})"},
      {"long s and Kelvin sign fold to s and k", "acce\u017F\u017F_tic\u212Aet=abcdefghijkl",
       "acce\u017F\u017F_tic\u212Aet=[REDACTED]"},
      {"token prefix with a long s", "u\u017Fer_access_0123456789ab", "u\u017Fer_access_[REDACTED]"},
  });
}

TEST(Sanitize, JsonWebTokens) {
  runCases({
      {"three runs", "jwt eyJhbGciOiJFZERTQSJ9.eyJzdWIiOiIxIn0.sig_-nature end",
       "jwt [REDACTED_JWT] end"},
      {"two runs stay", "eyJhbGciOiJ.eyJzdWIiOiJ", "eyJhbGciOiJ.eyJzdWIiOiJ"},
      {"must start with eyJ", "abc.def.ghi", "abc.def.ghi"},
  });
}

TEST(Sanitize, HexSecrets) {
  runCases({
      {"separator and spaces become one =", "secret : 0123456789abcdef0123",
       "secret=[REDACTED]"},
      {"seed in capitals", "SEED=DEADBEEFDEADBEEF", "SEED=[REDACTED]"},
      {"private key spellings", "private-key: 0123456789abcdef privatekey=0123456789abcdef",
       "private-key=[REDACTED] privatekey=[REDACTED]"},
      {"device key", "device_private_key=00112233445566778899", "device_private_key=[REDACTED]"},
      {"15 digits stay", "secret=0123456789abcde", "secret=0123456789abcde"},
      {"compound keys", "client_secret=0123456789abcdef wallet-seed: 0123456789abcdef",
       "client_secret=[REDACTED] wallet-seed=[REDACTED]"},
      {"inside a word stays", "nosecret=0123456789abcdef", "nosecret=0123456789abcdef"},
      {"the control channel's device key", R"({"device_private_key":"AAECAwQFBgcICQoLDA0ODw=="})",
       R"({"device_private_key=[REDACTED]"})"},
      {"long s and Kelvin sign", "\u017Fecret=0123456789abcdef private_\u212Aey=0123456789abcdef",
       "\u017Fecret=[REDACTED] private_\u212Aey=[REDACTED]"},
  });
}

TEST(Sanitize, LengthLimitAndTrimming) {
  const std::string long_text(2500, 'a');
  runCases({
      {"empty", "", ""},
      {"plain text", "nothing to hide", "nothing to hide"},
      {"trimmed", " \t padded \r\n", "padded"},
      {"2,000 bytes stay", std::string(2000, 'a'), std::string(2000, 'a')},
      {"2,500 bytes are cut", long_text, std::string(2000, 'a') + "\u2026[truncated]"},
      {"cut after redaction", "secret=0123456789abcdef " + long_text,
       "secret=[REDACTED] " + long_text.substr(0, 2000 - 18) + "\u2026[truncated]"},
  });
}

TEST(Sanitize, RedactedTextIsStable) {
  const std::string once = Sanitize(
      "Authorization: Bearer x1 access_ticket=abcdefghijkl secret=0123456789abcdef0 "
      "eyJa.eyJb.c -----BEGIN PRIVATE KEY-----k-----END PRIVATE KEY-----");
  EXPECT_EQ(Sanitize(once), once);
}

}  // namespace
}  // namespace brisdal::diag
