// Reading a signed catalog document.
//
// The JSON rules are the engine's (base/json.h): keys matched without regard to letter
// case, the later of repeated keys winning, unknown keys ignored, null leaving the zero
// value, Base64 signature and pin, RFC 3339 times with their offsets (a zero offset
// held as UTC), integers strictly integral and in range.
//
// Errors: the JSON decoder's, unchanged ("json: ..."); the engine wraps them as
// "engine: catalog parse: %w". A parsed catalog is not yet trusted: Verify
// (core/controlplane/catalog/verify.h) decides that.
// Thread-safety: a pure function.
#pragma once

#include "base/bytes.h"
#include "base/error.h"
#include "core/controlplane/model/catalog.h"

namespace brisdal::catalog {

Result<model::SignedCatalog> Parse(ByteView document);

}  // namespace brisdal::catalog
