/*
 * Writes the values that have their own text form or can fail: Base64, times, floats and Value
 * trees. A failure is stored in st.err, which makes later Encode calls return at once.
 */
#include "base/json_encode.h"

#include <cmath>

#include "base/encoding.h"
#include "base/errorf.h"
#include "base/time_rfc3339.h"

namespace brisdal::json::detail {
namespace {

Error UnsupportedFloat(double d) {
  // NaN is tested first, since it compares false with 0 and would read as "-Inf".
  return Errorf("unsupported value: %s", std::isnan(d) ? "NaN" : (d > 0 ? "+Inf" : "-Inf"));
}

}  // namespace

void EncodeBytes(EncodeState& st, const Bytes& b) {
  st.out.push_back('"');
  st.out += Base64Encode(b);
  st.out.push_back('"');
}

void EncodeTime(EncodeState& st, Time t, const Path* path) {
  st.out.push_back('"');
  if (Error err = AppendRfc3339(st.out, t)) {
    // The string stays unclosed here; Encode returns the error instead of the text.
    st.err = FieldError(path, err);
    return;
  }
  st.out.push_back('"');
}

void EncodeFloat(EncodeState& st, double d, const Path* path) {
  if (!AppendFloat(st.out, d)) st.err = FieldError(path, UnsupportedFloat(d));
}

void EncodeValueTree(EncodeState& st, const Value& v, const Path* path) {
  if (!AppendValue(st.out, v)) st.err = FieldError(path, Error::New("unsupported value: a float that is not finite"));
}

}  // namespace brisdal::json::detail
