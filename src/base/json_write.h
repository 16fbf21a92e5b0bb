// The pieces of JSON text the encoder writes, each to the byte as the engine's wire
// formats require.
//
// Strings: quote and backslash escaped with a backslash; \b \f \n \r \t for those
// five controls, \u00xx (lower-case hex) for the other code points below U+0020;
// "<" ">" "&" as \u003c \u003e \u0026; U+2028 and U+2029 as \u2028 and \u2029;
// every invalid UTF-8 byte as \ufffd; everything else (DEL, non-ASCII) as it is.
//
// Floats: the shortest text that reads back as the same double; plain decimal when
// the magnitude is 0 or in [1e-6, 1e21) (12, 0.5, -0), otherwise mantissa, "e", sign
// and exponent without leading zeros (1e+21, 1.4e-7). NaN and infinities have no
// JSON form.
//
// Thread-safety: pure functions.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/json_value.h"

namespace brisdal::json {

void AppendString(std::string& out, std::string_view s);
void AppendInt(std::string& out, int64_t i);
void AppendUint(std::string& out, uint64_t u);
// False, with out unchanged, for NaN and infinities.
bool AppendFloat(std::string& out, double d);
// A Value as compact JSON, members in the order held; false when it holds a float
// that has no JSON form.
bool AppendValue(std::string& out, const Value& v);

// Compact JSON re-laid-out with two-space indentation: one member or element per
// line, ": " after keys, empty objects and arrays kept as {} and [], no final
// newline. compact must be well-formed JSON without whitespace.
std::string Indent(std::string_view compact);

}  // namespace brisdal::json
