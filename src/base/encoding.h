// Hex and standard Base64 (RFC 4648 section 4, with padding).
#pragma once

#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/error.h"

namespace brisdal {

std::string HexEncode(ByteView data);
// Lower- or upper-case digits, even length; error "invalid hex" otherwise.
Result<Bytes> HexDecode(std::string_view text);

std::string Base64Encode(ByteView data);
// Strict standard alphabet with padding; carriage returns and line feeds are
// skipped. Error "illegal base64 data at input byte %d" with the offending offset.
Result<Bytes> Base64Decode(std::string_view text);

}  // namespace brisdal
