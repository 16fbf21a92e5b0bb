// Whether a failure text only describes a connection being taken down (a cancelled
// token, a closed transport, an ended read loop), so that it is not shown to the user
// as an error.
//
// Thread-safety: a pure function.
#pragma once

#include <string_view>

namespace brisdal::engine {

// Blank texts are noise; otherwise, ignoring case and surrounding blanks, texts that
// contain "context canceled", "context cancelled", "session transport closed",
// "readloop" or "eof".
bool isTeardownNoise(std::string_view text);

}  // namespace brisdal::engine
