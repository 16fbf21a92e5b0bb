#include "engine/manager/trust_provider.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/transport/test_ca.h"
#include "recoverylog/testing/temp_dir.h"

namespace brisdal::engine {
namespace {

TEST(TrustProvider, AnswersWithTheCatalogsPinAndTheNodesName) {
  TrustProvider trust;
  model::NodeRegistryEntry node;
  node.ServerName = "node.test";
  node.SPKIPin = Bytes(32, 1);
  EXPECT_TRUE(trust.PinnedPubKeyFor(node).empty());
  EXPECT_EQ(trust.ServerNameFor(node), "node.test");
  EXPECT_TRUE(trust.ECHConfigList().empty());
  EXPECT_TRUE(trust.ECHPolicy().empty());
}

TEST(TrustProvider, ReadsTheSystemStoreOnceAndKeepsIt) {
  TrustProvider trust;
  auto first = trust.RootCAs();
  EXPECT_EQ(trust.RootCAs(), first);  // the same pool, not read again
}

TEST(NewTrustWithCAFile, TrustsExactlyTheFilesCertificates) {
  brisdal::testutil::TempDir dir;
  transport::testing::TestCA ca;
  transport::testing::TestCA other;
  const std::string path = dir.File("ca.pem");
  std::ofstream(path) << "comment line\n" << ca.Root().CertPEM << other.Root().CertPEM;
  auto trust = NewTrustWithCAFile(path);
  ASSERT_TRUE(trust) << trust.error().Text();
  auto pool = (*trust)->RootCAs();
  ASSERT_TRUE(pool);
  EXPECT_EQ(pool->Certificates, (std::vector<Bytes>{ca.Root().DER, other.Root().DER}));
}

TEST(NewTrustWithCAFile, Errors) {
  brisdal::testutil::TempDir dir;
  const std::string missing = dir.File("missing.pem");
  auto err = NewTrustWithCAFile(missing);
  ASSERT_FALSE(err);
  EXPECT_EQ(err.error().Text().rfind("engine: read CA file: ", 0), 0u) << err.error().Text();
  const std::string empty = dir.File("empty.pem");
  std::ofstream(empty) << "no certificates here\n";
  EXPECT_EQ(NewTrustWithCAFile(empty).error().Text(), "engine: no PEM certificates in " + empty);
}

}  // namespace
}  // namespace brisdal::engine
