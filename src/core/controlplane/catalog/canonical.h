// The canonical payload: the exact bytes a catalog signature covers. Internal to the
// catalog package (Verify and SignCatalog use it), but a wire format all the same:
// signer and verifier must produce it byte for byte alike.
//
// It is Catalog encoded as compact JSON (base/json.h's writer) after three changes:
//   - Nodes sorted by NodeID and Locations by LocationID, ascending byte-wise (entries
//     sharing an identifier have no defined order); an empty top-level list is written
//     as null;
//   - IssuedAt and ExpiresAt converted to UTC; the nodes' LastSeen keep their offsets;
//   - nested lists keep null apart from [] as they were received.
// No trailing newline.
//
// Errors: the encoder's, when a time's year has no four-digit form (which a UTC
// conversion can cause: 0000-01-01T00:30:00+01:00), wrapping kErrYearOutOfRange.
// Thread-safety: a pure function.
#pragma once

#include <string>

#include "base/error.h"
#include "core/controlplane/model/catalog.h"

namespace brisdal::catalog {

// The signing input of catalog, its bytes held in a string.
Result<std::string> canonicalPayload(const model::Catalog& catalog);

}  // namespace brisdal::catalog
