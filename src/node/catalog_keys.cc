#include "base/encoding.h"
#include "base/errorf.h"
#include "base/json.h"
#include "core/controlplane/catalog/catalog_keys.h"
#include "node/key_file.h"
#include "node/tools.h"

namespace brisdal::node {
namespace {

Result<std::string> collect(const CatalogKeysOptions& options) {
  std::map<std::string, std::string> encoded;
  for (const auto& [id, path] : options.PublicKeys) {
    auto key = ReadPublicKey(path);
    if (!key) return Fail(key.error());
    encoded[id] = Base64Encode(*key);
  }
  // The same decoding the connect sequence applies.
  if (auto decoded = catalog::DecodeCatalogKeys(encoded); !decoded) {
    return Fail(decoded.error());
  }
  auto text = json::Encode(encoded);
  if (!text) return Fail(text.error());
  return *text + "\n";
}

}  // namespace

Result<std::string> CatalogKeys(const CatalogKeysOptions& options) {
  if (options.PublicKeys.empty()) {
    return Fail(Error::New("catalog-keys: at least one --key ID=PUBLIC_KEY_FILE is required"));
  }
  auto report = collect(options);
  if (!report) return Fail(Errorf("catalog-keys: %w", report.error()));
  return report;
}

}  // namespace brisdal::node
