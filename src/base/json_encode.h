// Encoding typed values and records as JSON. Include base/json.h, which documents
// the rules; this header holds the machinery.
#pragma once

#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/bytes.h"
#include "base/error.h"
#include "base/json_decode.h"
#include "base/json_fields.h"
#include "base/json_value.h"
#include "base/json_write.h"
#include "base/time.h"

namespace brisdal::json {
namespace detail {

// The text being written and the first error met; once there is an error the rest
// of the value is skipped.
struct EncodeState {
  std::string out;
  Error err;
};

void EncodeBytes(EncodeState& st, const Bytes& b);
void EncodeTime(EncodeState& st, Time t, const Path* path);
void EncodeFloat(EncodeState& st, double d, const Path* path);
void EncodeValueTree(EncodeState& st, const Value& v, const Path* path);

template <class T>
bool IsEmpty(const T& v) {
  if constexpr (std::is_arithmetic_v<T>) {
    return v == 0;  // false, 0, and 0.0 and -0.0 alike
  } else if constexpr (kIsOptional<T>) {
    // An optional list, Bytes or map is a list that can be absent: empty either way.
    // Any other optional is empty only when absent.
    if constexpr (kIsList<typename T::value_type> || kIsStringMap<typename T::value_type> ||
                  std::is_same_v<typename T::value_type, Bytes>) {
      return !v.has_value() || v->empty();
    } else {
      return !v.has_value();
    }
  } else if constexpr (std::is_same_v<T, Value>) {
    return v.IsNull();
  } else {
    return v.empty();
  }
}

template <class T>
void Encode(EncodeState& st, const T& v, const Path* path);

class FieldWriter {
 public:
  FieldWriter(EncodeState& st, const Path* path) : st_(st), path_(path) {}
  template <class F>
  void operator()(std::string_view name, F& field) {
    Write(name, field);
  }
  template <class F>
  void operator()(std::string_view name, F& field, OmitEmpty) {
    CheckOmitEmpty<F>();
    if (!IsEmpty(field)) Write(name, field);
  }

 private:
  template <class F>
  void Write(std::string_view name, const F& field) {
    if (st_.err) return;
    if (!first_) st_.out.push_back(',');
    first_ = false;
    AppendString(st_.out, name);
    st_.out.push_back(':');
    const Path here{path_, name};
    Encode(st_, field, &here);
  }

  EncodeState& st_;
  const Path* path_;
  bool first_ = true;
};

template <class T>
void EncodeList(EncodeState& st, const std::vector<T>& list, const Path* path) {
  st.out.push_back('[');
  for (size_t i = 0; i < list.size(); ++i) {
    if (i > 0) st.out.push_back(',');
    const Path element{path, {}, i, true};
    Encode(st, list[i], &element);
  }
  st.out.push_back(']');
}

// std::map iterates its keys in ascending byte order, the order maps are written in.
template <class T>
void EncodeMap(EncodeState& st, const std::map<std::string, T>& map, const Path* path) {
  st.out.push_back('{');
  bool first = true;
  for (const auto& [key, value] : map) {
    if (!first) st.out.push_back(',');
    first = false;
    AppendString(st.out, key);
    st.out.push_back(':');
    const Path entry{path, key};
    Encode(st, value, &entry);
  }
  st.out.push_back('}');
}

template <Record T>
void EncodeRecord(EncodeState& st, const T& record, const Path* path) {
  st.out.push_back('{');
  FieldWriter writer(st, path);
  // JsonFields serves decoding too, so it is not const; the writer only reads.
  const_cast<T&>(record).JsonFields(writer);
  st.out.push_back('}');
}

template <class T>
void Encode(EncodeState& st, const T& v, const Path* path) {
  if (st.err) return;
  if constexpr (std::is_same_v<T, bool>) {
    st.out += v ? "true" : "false";
  } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
    AppendInt(st.out, v);
  } else if constexpr (std::is_integral_v<T>) {
    AppendUint(st.out, v);
  } else if constexpr (std::is_same_v<T, double>) {
    EncodeFloat(st, v, path);
  } else if constexpr (std::is_same_v<T, std::string>) {
    AppendString(st.out, v);
  } else if constexpr (std::is_same_v<T, Bytes>) {
    EncodeBytes(st, v);
  } else if constexpr (std::is_same_v<T, Time>) {
    EncodeTime(st, v, path);
  } else if constexpr (std::is_same_v<T, Value>) {
    EncodeValueTree(st, v, path);
  } else if constexpr (kIsOptional<T>) {
    if (v) {
      Encode(st, *v, path);
    } else {
      st.out += "null";
    }
  } else if constexpr (kIsList<T>) {
    EncodeList(st, v, path);
  } else if constexpr (kIsStringMap<T>) {
    EncodeMap(st, v, path);
  } else if constexpr (Record<T>) {
    EncodeRecord(st, v, path);
  } else {
    static_assert(kAlwaysFalse<T>, "this type has no JSON form");
  }
}

}  // namespace detail

// v as compact JSON.
template <class T>
Result<std::string> Encode(const T& v) {
  detail::EncodeState st;
  detail::Encode(st, v, nullptr);
  if (st.err) return Fail(st.err);
  return std::move(st.out);
}

// v as JSON with two-space indentation (see Indent in base/json_write.h).
template <class T>
Result<std::string> EncodeIndent(const T& v) {
  Result<std::string> compact = Encode(v);
  if (!compact) return compact;
  return Indent(*compact);
}

}  // namespace brisdal::json
