// The tooling's round trips: what keygen, sign-catalog, issue-ticket, make-pki and
// catalog-keys make is what the clients' catalog verifier, the node's ticket check and
// the transports accept.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include "base/encoding.h"
#include "base/strings.h"
#include "core/auth/ticket/auth_payload.h"
#include "core/auth/ticket/errors.h"
#include "core/auth/ticket/verify.h"
#include "core/controlplane/catalog/catalog_keys.h"
#include "core/controlplane/catalog/parse.h"
#include "core/controlplane/catalog/verify.h"
#include "core/transport/tls/transport.h"
#include "diag/temp_dir.h"
#include "base/json.h"
#include "node/key_file.h"
#include "node/tools.h"

namespace brisdal::node {
namespace {

using diag::ReadFile;
using diag::WriteFile;
using namespace std::chrono_literals;

// A catalog as an operator writes it: members in their own order and case.
constexpr char kCatalog[] = R"({
  "Version": "7",
  "nodes": [
    {"node_id": "fra-2", "location_id": "de-fra", "status": "online", "enabled": true,
     "endpoints": [{"host": "192.0.2.12", "port": 443, "profiles": ["quic-udp-443"]}],
     "health": {"healthy": true, "latency_ms": 12.0}, "last_seen": "2030-01-01T03:00:00+03:00"},
    {"node_id": "fra-1", "location_id": "de-fra", "status": "online", "enabled": true,
     "server_name": "fra-1.example", "spki_pin": "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=",
     "endpoints": []}
  ],
  "locations": [{"location_id": "de-fra", "display_name": "Frankfurt <a&b>", "enabled": true}],
  "issued_at": "2020-01-01T00:00:00Z",
  "expires_at": "2099-01-01T00:00:00+01:00"
})";

// Gives each test its own temporary directory, so that names such as "issuer" can be reused
// between tests although key files are not overwritten.
class ToolsTest : public ::testing::Test {
 protected:
  std::string path(const std::string& name) const { return (dir_.path() / name).string(); }

  // A key pair made by keygen under name.
  std::string keygen(const std::string& name) {
    // The result is the common stem of both files, and callers add ".key" or ".pub" themselves. A
    // failure is recorded without stopping the test, and the stem is returned all the same.
    auto report = Keygen({.Out = path(name)});
    // The text after << is evaluated only when the check fails, so error() is not called on a
    // successful result. The other checks of this form rely on that too.
    EXPECT_TRUE(report) << report.error().Text();
    return path(name);
  }

  diag::TempDir dir_;
};

// Returns the permission bits alone; the mask drops the file type that st_mode also carries. If
// stat fails, the zeroed struct makes the result 0, which matches none of the expected modes.
mode_t modeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 0777;
}

TEST_F(ToolsTest, KeygenWritesAPrivateKeyAndItsPublicHalfAndNeverOverwrites) {
  auto report = Keygen({.Out = path("issuer")});
  ASSERT_TRUE(report) << report.error().Text();
  EXPECT_NE(report->find(path("issuer.key")), std::string::npos) << *report;
  EXPECT_NE(report->find(path("issuer.pub")), std::string::npos) << *report;
  EXPECT_EQ(modeOf(path("issuer.key")), 0600u);
  EXPECT_EQ(modeOf(path("issuer.pub")), 0600u);

  auto priv = ReadPrivateKey(path("issuer.key"));
  auto pub = ReadPublicKey(path("issuer.pub"));
  ASSERT_TRUE(priv && pub);
  // Deriving the public key from the private one shows that the two files belong together, which
  // reading each of them would not.
  EXPECT_EQ(keys::Ed25519PublicKeyOf(*priv), *pub);
  // Standard Base64 on one line.
  EXPECT_EQ(TrimSpace(ReadFile(path("issuer.pub"))), Base64Encode(*pub));

  // The refusal alone is not enough: the old key must also still be there byte for byte, since
  // what was signed with it depends on it.
  const std::string before = ReadFile(path("issuer.key"));
  auto again = Keygen({.Out = path("issuer")});
  ASSERT_FALSE(again);
  EXPECT_NE(again.error().Text().find("already exists"), std::string::npos);
  EXPECT_EQ(ReadFile(path("issuer.key")), before);
}

TEST_F(ToolsTest, KeyFilesOfTheWrongSizeOrEncodingAreRefused) {
  const std::string issuer = keygen("issuer");
  // A public key where a private one is expected, and the other way round.
  EXPECT_FALSE(ReadPrivateKey(issuer + ".pub"));
  EXPECT_FALSE(ReadPublicKey(issuer + ".key"));
  // Text that does not decode and a file that does not exist both come back as failed results,
  // like the swapped keys above.
  WriteFile(path("bad.pub"), "not base64!\n");
  EXPECT_FALSE(ReadPublicKey(path("bad.pub")));
  EXPECT_FALSE(ReadPublicKey(path("missing.pub")));
}

TEST_F(ToolsTest, SignedCatalogVerifiesWithTheCatalogKeysObject) {
  const std::string key = keygen("catalog");
  WriteFile(path("catalog.json"), kCatalog);
  auto report = SignCatalog({.Catalog = path("catalog.json"),
                             .Key = key + ".key",
                             .KeyID = "main-2030",
                             .Out = path("signed.json")});
  ASSERT_TRUE(report) << report.error().Text();
  EXPECT_NE(report->find(path("signed.json")), std::string::npos) << *report;

  // The id must be the KeyID given to SignCatalog, as it is what ties the signature to its key.
  // The output is a JSON object from id to encoded public key, decoded in two steps below: first
  // to a plain string map, then to real keys.
  auto keys_json = CatalogKeys({.PublicKeys = {{"main-2030", key + ".pub"}}});
  ASSERT_TRUE(keys_json) << keys_json.error().Text();
  auto key_map = json::Decode<std::map<std::string, std::string>>(*keys_json);
  ASSERT_TRUE(key_map) << *keys_json;
  auto decoded = catalog::DecodeCatalogKeys(*key_map);
  ASSERT_TRUE(decoded) << decoded.error().Text();

  const std::string document = ReadFile(path("signed.json"));
  auto parsed = catalog::Parse(AsBytes(document));
  ASSERT_TRUE(parsed) << parsed.error().Text();
  // Verify returns an error, so false means that the signature holds.
  EXPECT_FALSE(catalog::Verify({*decoded}, *parsed));
  EXPECT_EQ(parsed->Catalog.Nodes.size(), 2u);

  // A change after signing is caught.
  std::string tampered = document;
  // The replacement has the same length and leaves the JSON well formed, so parsing still succeeds
  // and the signature check is what has to notice it.
  tampered.replace(tampered.find("fra-2"), 5, "fra-9");
  auto parsed_tampered = catalog::Parse(AsBytes(tampered));
  ASSERT_TRUE(parsed_tampered);
  EXPECT_TRUE(Is(catalog::Verify({*decoded}, *parsed_tampered), catalog::kInvalidCatalogSignature));
}

TEST_F(ToolsTest, SignCatalogRefusesWhatTheVerifierWouldRefuse) {
  const std::string key = keygen("catalog");
  struct Case {
    const char* name;
    std::string catalog;
  };
  // The three cases are text that ends after its first brace, an expiry one day before the issue
  // time, and an expiry left out altogether.
  const Case cases[] = {
      {"not json", "{"},
      {"expiry before issue", R"({"issued_at":"2030-01-02T00:00:00Z","expires_at":"2030-01-01T00:00:00Z"})"},
      {"no expiry", R"({"issued_at":"2030-01-02T00:00:00Z"})"},
  };
  for (const Case& c : cases) {
    WriteFile(path("catalog.json"), c.catalog);
    auto report = SignCatalog({.Catalog = path("catalog.json"),
                               .Key = key + ".key",
                               .KeyID = "k",
                               .Out = path("signed.json")});
    EXPECT_FALSE(report) << c.name;
    // A refusal must leave no output behind. The cases share one output path, so a file left by
    // one would make the later ones fail as well.
    EXPECT_FALSE(std::filesystem::exists(path("signed.json"))) << c.name;
  }
  // A public key is no signing key.
  WriteFile(path("catalog.json"), kCatalog);
  // The catalog is the valid one again, which leaves the key as the only cause for refusal.
  EXPECT_FALSE(SignCatalog({.Catalog = path("catalog.json"),
                            .Key = key + ".pub",
                            .KeyID = "k",
                            .Out = path("signed.json")}));
}

TEST_F(ToolsTest, IssuedTicketPassesTheNodesCheckOnlyWithItsDeviceKey) {
  // Three independent pairs: the first signs the ticket, the second is the one the ticket names,
  // and the third belongs to a device the ticket knows nothing about.
  const std::string issuer = keygen("issuer");
  const std::string device = keygen("device");
  const std::string other = keygen("other-device");
  auto report = IssueTicket({.IssuerKey = issuer + ".key",
                             .DevicePub = device + ".pub",
                             .Subject = "user-17",
                             .NodeScope = {"fra-1", "fra-2"},
                             .ValidFor = 1h,
                             .Out = path("ticket.jwt")});
  ASSERT_TRUE(report) << report.error().Text();
  EXPECT_EQ(modeOf(path("ticket.jwt")), 0600u);
  // Whitespace around the ticket in the file is not part of it and is removed before the check.
  const std::string ticket(TrimSpace(ReadFile(path("ticket.jwt"))));
  const auto issuer_pub = ReadPublicKey(issuer + ".pub").value();

  auto claims = ticket::VerifyTicket(ticket, issuer_pub, Time::Now());
  ASSERT_TRUE(claims) << claims.error().Text();
  EXPECT_EQ(claims->Subject, "user-17");
  EXPECT_EQ(claims->NodeScope, (std::vector<std::string>{"fra-1", "fra-2"}));
  const auto device_pub = ReadPublicKey(device + ".pub").value();
  // The claim holds a Bytes while the key reader returns another type, so the key is copied into a
  // Bytes for the comparison.
  EXPECT_EQ(claims->DevicePub, Bytes(device_pub.begin(), device_pub.end()));

  // The AUTH payload binds the ticket to a session transcript with the device key.
  const Bytes transcript(96, 0x5a);
  auto good = ticket::EncodeAuthPayload(ticket, transcript, ReadPrivateKey(device + ".key").value());
  ASSERT_TRUE(good);
  // VerifyAuth gets the issuer's key but no device key, so the device key it checks against has to
  // come from the ticket inside the payload.
  EXPECT_TRUE(ticket::VerifyAuth(*good, transcript, issuer_pub, Time::Now()));
  auto wrong = ticket::EncodeAuthPayload(ticket, transcript, ReadPrivateKey(other + ".key").value());
  // Encoding does not compare the private key with the ticket, so a payload signed by the wrong
  // device can be built. It is turned down only when it is checked.
  ASSERT_TRUE(wrong);
  EXPECT_TRUE(Is(ticket::VerifyAuth(*wrong, transcript, issuer_pub, Time::Now()).error(),
                 ticket::kDeviceSignatureInvalid));
  // Another issuer's key does not accept it.
  EXPECT_TRUE(Is(ticket::VerifyTicket(ticket, ReadPublicKey(device + ".pub").value(), Time::Now())
                     .error(),
                 ticket::kTicketSignatureInvalid));
}

TEST_F(ToolsTest, TicketTimesFollowTheIssuingTime) {
  const std::string issuer = keygen("issuer");
  const std::string device = keygen("device");
  // A fixed issuing time, together with the time passed to VerifyTicket, keeps the limits below
  // independent of the real clock.
  const Time issued = Time::FromUnix(1'900'000'000);
  ASSERT_TRUE(IssueTicket({.IssuerKey = issuer + ".key",
                           .DevicePub = device + ".pub",
                           .Subject = "u",
                           .ValidFor = 2h,
                           .Now = issued,
                           .Out = path("ticket.jwt")}));
  const std::string ticket(TrimSpace(ReadFile(path("ticket.jwt"))));
  const auto issuer_pub = ReadPublicKey(issuer + ".pub").value();
  struct Case {
    const char* name;
    Time now;
    const Error* want;  // null: accepted
  };
  // The ticket is accepted from five minutes before its issue until two hours after it. In seconds
  // from the issuing time, -300, 0 and 7199 pass, while -360 is too early and 7201 too late. The
  // exact moment of expiry is not tested.
  const Case cases[] = {
      {"at issue", issued, nullptr},
      {"clock five minutes behind", issued - 5min, nullptr},
      {"before its validity", issued - 6min, &ticket::kTicketNotValidYet},
      {"just before expiry", issued + 2h - 1s, nullptr},
      {"expired", issued + 2h + 1s, &ticket::kTicketExpired},
  };
  for (const Case& c : cases) {
    auto claims = ticket::VerifyTicket(ticket, issuer_pub, c.now);
    if (c.want == nullptr) {
      EXPECT_TRUE(claims) << c.name << ": " << claims.error().Text();
    } else {
      // This check stops the test, because the next line reads the error, which a successful
      // result does not have.
      ASSERT_FALSE(claims) << c.name;
      EXPECT_TRUE(Is(claims.error(), *c.want)) << c.name << ": " << claims.error().Text();
    }
  }
}

// The node certificate make-pki writes serves TLS; a client trusting ca.pem and pinning
// the printed pin connects.
TEST_F(ToolsTest, MakePKICertificateServesAndMatchesItsPin) {
  auto report = MakePKI({.OutDir = path("pki"), .Names = {"node.test"}, .IPs = {"127.0.0.1"}});
  ASSERT_TRUE(report) << report.error().Text();
  EXPECT_EQ(modeOf(path("pki/node.key")), 0600u);
  const size_t at = report->find("spki_pin: ");
  ASSERT_NE(at, std::string::npos) << *report;
  // The label "spki_pin: " is 10 characters long. Everything after it is decoded once trimmed, so
  // the pin must be the last thing in the report.
  auto pin = Base64Decode(TrimSpace(report->substr(at + 10)));
  ASSERT_TRUE(pin);
  ASSERT_EQ(pin->size(), 32u);

  transport::tlsstream::Transport tls;
  // Port 0 lets the system pick a free port, which is read back from the listener's address
  // further down.
  auto listener = tls.Listen(Background(), "127.0.0.1:0",
                             std::any(transport::tlsstream::ServerConfig{
                                 ReadFile(path("pki/node-chain.pem")), ReadFile(path("pki/node.key"))}));
  ASSERT_TRUE(listener) << listener.error().Text();
  // Accept runs on its own thread because the TLS handshake needs both ends at work while this
  // thread dials. The 10 s limit lets the join below return even if no client ever connects.
  std::thread accept([&] {
    auto [ctx, cancel] = WithTimeout(Background(), 10s);
    (void)(*listener)->Accept(ctx);
    cancel();
  });

  // The root from ca.pem, as DER, is the only trust.
  const std::string ca_pem = ReadFile(path("pki/ca.pem"));
  std::string body;
  // Turns PEM into DER by hand: it skips the BEGIN line, joins the Base64 lines and stops at the
  // END line, so only the first certificate in the file is taken.
  for (size_t line = ca_pem.find('\n') + 1; line < ca_pem.size();) {
    const size_t end = ca_pem.find('\n', line);
    const std::string text = ca_pem.substr(line, end - line);
    if (text.starts_with("-----END")) break;
    body += text;
    line = end + 1;
  }
  auto pool = std::make_shared<transport::CertPool>();
  pool->Certificates.push_back(Base64Decode(body).value());

  transport::DialConfig config;
  // The client dials the address that was given to MakePKI as an IP entry; the name node.test
  // plays no part in the connection.
  config.Endpoint.Host = "127.0.0.1";
  const std::string addr = (*listener)->Addr().Address;
  // The port is whatever follows the last colon of the address.
  config.Endpoint.Port = std::stoll(addr.substr(addr.rfind(':') + 1));
  config.RootCAs = pool;
  config.PinnedPubKey = *pin;
  auto conn = tls.Dial(Background(), config);
  // A failure here must not leave the test: destroying a std::thread that has not been joined ends
  // the whole process.
  EXPECT_TRUE(conn) << conn.error().Text();
  if (conn) (void)(*conn)->Close();
  // The accepting thread uses the listener, so it has to finish before the listener is closed.
  accept.join();
  (void)(*listener)->Close();
}

TEST_F(ToolsTest, MakePKIRefusesNamesThatCouldSmuggleOtherEntries) {
  // In a comma-separated list of alternative names, this single name would read as two entries,
  // the second one an IP address.
  EXPECT_FALSE(MakePKI({.OutDir = path("pki"), .Names = {"node.test,IP:10.0.0.1"}}));
  // 300 is more than the 255 that one part of an IPv4 address can hold.
  EXPECT_FALSE(MakePKI({.OutDir = path("pki"), .IPs = {"10.0.0.300"}}));
  // With neither names nor addresses, there is nothing the certificate could be valid for.
  EXPECT_FALSE(MakePKI({.OutDir = path("pki")}));
}

}  // namespace
}  // namespace brisdal::node
