/*
 * Passes DecodeCatalogKeys maps from key id to base64 text and checks that it returns 32-byte keys
 * under the same ids, or an error whose whole text is compared.
 */
#include "core/controlplane/catalog/catalog_keys.h"

#include <gtest/gtest.h>

#include "core/controlplane/catalog/golden_catalog.h"

namespace brisdal::catalog {
namespace {

TEST(DecodeCatalogKeys, DecodesEveryKey) {
  auto keys = DecodeCatalogKeys({
      {"k1", "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8="},
      {"k2", "11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo="},
      {"wrapped", "AAECAwQFBgcICQoLDA0ODxAREhMU\r\nFRYXGBkaGxwdHh8="},
  });
  ASSERT_TRUE(keys.has_value()) << keys.error().Text();
  ASSERT_EQ(keys->size(), 3u);
  const Bytes counting = testing::Counting(32);
  EXPECT_TRUE(std::equal(counting.begin(), counting.end(), keys->at("k1").begin()));
  // Each leading '1' is base64 value 53, so the bits start 110101 110101 and the first eight of
  // them are 0xd7.
  EXPECT_EQ(keys->at("k2")[0], 0xd7);
  EXPECT_EQ(keys->at("wrapped"), keys->at("k1"));
}

TEST(DecodeCatalogKeys, Errors) {
  struct Case {
    std::map<std::string, std::string> keys;
    std::string error;
  };
  // Without its '=' a 32-byte key has 43 characters, ten groups of four and three left over, so
  // the error points at byte 40, where the incomplete group starts. The text ending in "Hg=="
  // decodes to 10 * 3 + 1 = 31 bytes and fails on length instead.
  const Case cases[] = {
      {{}, "engine: catalog_keys required"},
      {{{"k1", "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8"}},
       "engine: catalog_keys[k1]: illegal base64 data at input byte 40"},
      {{{"k1", "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHg=="}},
       "engine: catalog_keys[k1]: want 32 bytes, got 31"},
      {{{"k1", ""}}, "engine: catalog_keys[k1]: want 32 bytes, got 0"},
  };
  for (const Case& c : cases) {
    auto keys = DecodeCatalogKeys(c.keys);
    ASSERT_FALSE(keys.has_value()) << c.error;
    EXPECT_EQ(keys.error().Text(), c.error);
  }
}

TEST(DecodeCatalogKeys, KeepsTheBase64ErrorAsCause) {
  auto keys = DecodeCatalogKeys({{"k1", "!!!!"}});
  ASSERT_FALSE(keys.has_value());
  ASSERT_EQ(keys.error().Causes().size(), 1u);
  EXPECT_EQ(keys.error().Causes()[0].Text(), "illegal base64 data at input byte 0");
}

}  // namespace
}  // namespace brisdal::catalog
