/*
 * Turns an unsigned catalog JSON file into a signed document on disk and returns a one-line
 * report. SignCatalog requires all four options and puts the tool's name before any error;
 * signFile does the work. The signed text is parsed and verified with the public half of the same
 * key before it replaces the output file.
 */
#include "base/encoding.h"
#include "base/errorf.h"
#include "base/json.h"
#include "base/time_rfc3339.h"
#include "core/controlplane/catalog/parse.h"
#include "core/controlplane/catalog/sign.h"
#include "core/controlplane/catalog/verify.h"
#include "core/keys/wipe.h"
#include "node/key_file.h"
#include "node/tools.h"
#include "recoverylog/durable_file.h"

namespace brisdal::node {
namespace {

constexpr mode_t kDocumentMode = 0644;

Result<std::string> signFile(const SignCatalogOptions& options) {
  auto text = recoverylog::ReadWholeFile(options.Catalog);
  if (!text) return Fail(text.error());
  auto catalog = json::Decode<model::Catalog>(*text);
  if (!catalog) return Fail(Errorf("%s: %w", options.Catalog, catalog.error()));
  auto key = ReadPrivateKey(options.Key);
  if (!key) return Fail(key.error());
  auto document = catalog::SignCatalog(*catalog, options.KeyID, *key);
  // The public key is taken before the wipe because the check below needs it. The wipe comes
  // before the error test, so the private key is cleared whether or not signing succeeded.
  const auto public_key = keys::Ed25519PublicKeyOf(*key);
  keys::Wipe(*key);
  if (!document) return Fail(document.error());

  // What a client will do with it: a document the verifier refuses is not written.
  auto parsed = catalog::Parse(AsBytes(*document));
  if (!parsed) return Fail(Errorf("check: %w", parsed.error()));
  const catalog::VerifyKeys verify_keys{{{options.KeyID, public_key}}};
  // The time passed is the catalog's own IssuedAt, not the current clock, so the document is
  // judged as of its issue.
  if (Error err = catalog::VerifyAt(verify_keys, *parsed, parsed->Catalog.IssuedAt)) {
    return Fail(Errorf("check: %w", err));
  }
  // The file is swapped in whole, so a write that fails part-way leaves an earlier document at Out
  // intact.
  if (Error err = recoverylog::ReplaceFile(options.Out, *document + "\n", kDocumentMode)) {
    return Fail(err);
  }
  // A time that cannot be formatted shows as "?", since the document is already written by now.
  return Sprintf("signed catalog: %s (key_id %s, %d nodes, %d locations, valid %s to %s)\n",
                 options.Out, options.KeyID, catalog->Nodes.size(), catalog->Locations.size(),
                 FormatRfc3339(catalog->IssuedAt).value_or("?"),
                 FormatRfc3339(catalog->ExpiresAt).value_or("?"));
}

}  // namespace

Result<std::string> SignCatalog(const SignCatalogOptions& options) {
  if (options.Catalog.empty() || options.Key.empty() || options.KeyID.empty() ||
      options.Out.empty()) {
    return Fail(Error::New("sign-catalog: --catalog, --key, --key-id and --out are required"));
  }
  auto report = signFile(options);
  if (!report) return Fail(Errorf("sign-catalog: %w", report.error()));
  return report;
}

}  // namespace brisdal::node
