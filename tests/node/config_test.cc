#include "node/config.h"

#include <gtest/gtest.h>

#include "diag/temp_dir.h"
#include "node/tools.h"

namespace brisdal::node {
namespace {

using diag::WriteFile;

// A directory holding a certificate, a key and an issuer key beside the config file,
// which names them relatively.
class ConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Keygen({.Out = path("issuer")}));
    // These contents are not PEM, so the tests also rely on LoadConfig passing them through
    // unparsed.
    WriteFile(path("chain.pem"), "chain");
    WriteFile(path("node.key"), "key");
  }
  std::string path(const std::string& name) const { return (dir_.path() / name).string(); }

  Result<Settings> load(const std::string& extra) {
    // The fragment lands just before the closing brace, so it must be empty or start with a comma.
    // It may repeat a base key: the missing.key case needs the later value to count.
    WriteFile(path("node.json"), R"({"cert_chain_file":"chain.pem","key_file":"node.key",
      "ticket_issuer_key_file":"issuer.pub","dns_servers":["10.77.0.1"])" + extra + "}");
    return LoadConfig(path("node.json"));
  }

  diag::TempDir dir_;
};

TEST_F(ConfigTest, DefaultsAndFilesRelativeToTheConfig) {
  auto s = load("");
  ASSERT_TRUE(s) << s.error().Text();
  EXPECT_EQ(s->Listen, "0.0.0.0:443");
  EXPECT_EQ(s->TunnelNetwork.String(), "10.77.0.0/24");
  EXPECT_EQ(s->MTU, 1400);
  EXPECT_EQ(s->TLS.CertificatePEM, "chain");
  EXPECT_EQ(s->TLS.KeyPEM, "key");
  EXPECT_EQ(s->AuthTimeout, std::chrono::milliseconds(10000));
  EXPECT_EQ(s->FirstMessageTimeout, std::chrono::milliseconds(2000));
  EXPECT_EQ(s->MaxAuthenticatingPerSource, 8);
  EXPECT_EQ(s->LogFile, "");
  EXPECT_TRUE(s->QuicDatagrams);
  EXPECT_FALSE(s->Misbehave.FailAuth || s->Misbehave.WithholdTypeConfig ||
               s->Misbehave.DropDatagrams || s->Misbehave.CloseAfterRecords != 0);

  auto tuned = load(
      R"(,"MTU":1300,"misbehave":{"Close_After_Records":3},"max_sessions":2,"quic_datagrams":false,
         "log_file":"node.log")");
  ASSERT_TRUE(tuned) << tuned.error().Text();
  EXPECT_EQ(tuned->MTU, 1300);
  EXPECT_EQ(tuned->Misbehave.CloseAfterRecords, 3u);
  EXPECT_EQ(tuned->MaxSessions, 2);
  EXPECT_FALSE(tuned->QuicDatagrams);
  EXPECT_EQ(tuned->LogFile, path("node.log"));
}

TEST_F(ConfigTest, RefusesWhatWouldRunDifferentlyFromWhatWasMeant) {
  struct Case {
    const char* extra;
    const char* want;  // part of the error text
  };
  const Case cases[] = {
      {R"(,"max_sesions":2)", "unknown key \"max_sesions\""},
      {R"(,"misbehave":{"fail_authentication":true})", "in misbehave"},
      {R"(,"mtu":100)", "mtu 100"},
      {R"(,"dns_servers":[])", "dns_servers"},
      {R"(,"dns_servers":["fd00::1"])", "dns_servers"},
      {R"(,"tunnel_network":"10.77.0.0")", "tunnel_network"},
      {R"(,"max_authenticating":0)", "max_authenticating"},
      {R"(,"auth_timeout_ms":0)", "auth_timeout_ms"},
      {R"(,"max_authenticating_per_source":0)", "max_authenticating_per_source"},
      {R"(,"first_message_timeout_ms":0)", "first_message_timeout_ms"},
      {R"(,"first_message_timeout_ms":20000)", "first_message_timeout_ms"},
      {R"(,"tun_name":"a-name-far-too-long")", "tun_name"},
      {R"(,"key_file":"missing.key")", "missing.key"},
      {R"(,"ticket_issuer_key_file":"issuer.key")", "want 32 bytes"},
      {R"(,"mtu":"1400")", "mtu"},
  };
  for (const Case& c : cases) {
    auto s = load(c.extra);
    ASSERT_FALSE(s) << c.extra;
    EXPECT_NE(s.error().Text().find(c.want), std::string::npos) << s.error().Text();
    EXPECT_TRUE(s.error().Text().starts_with("node: config: ")) << s.error().Text();
  }
}

}  // namespace
}  // namespace brisdal::node
