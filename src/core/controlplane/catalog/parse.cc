/*
 * Reads the whole document as text through the JSON decoder, checking no signature.
 */
#include "core/controlplane/catalog/parse.h"

#include "base/json.h"

namespace brisdal::catalog {

Result<model::SignedCatalog> Parse(ByteView document) {
  return json::Decode<model::SignedCatalog>(AsText(document));
}

}  // namespace brisdal::catalog
