// Decoding JSON into typed values and records. Include base/json.h, which documents
// the rules; this header holds the machinery.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/bytes.h"
#include "base/error.h"
#include "base/json_fields.h"
#include "base/json_value.h"
#include "base/time.h"

namespace brisdal::json {
namespace detail {

// Where the decoder or encoder is in the document, for error texts: a chain of
// field names and list indices living on the stack.
struct Path {
  const Path* parent = nullptr;
  std::string_view name;  // a field or map key
  size_t index = 0;       // a list element's position
  bool is_element = false;
};

// "json: cannot unmarshal <what> into field <path> of type <type>".
Error TypeError(const Value& v, const Path* path, std::string_view type);
// "json: field <path>: <cause>", keeping cause.
Error FieldError(const Path* path, const Error& cause);

Error DecodeBytes(const Value& v, Bytes& out, const Path* path);
Error DecodeTime(const Value& v, Time& out, const Path* path);

template <class T>
constexpr std::string_view IntegerTypeName() {
  constexpr bool kSigned = std::is_signed_v<T>;
  switch (sizeof(T)) {
    case 1: return kSigned ? "int8" : "uint8";
    case 2: return kSigned ? "int16" : "uint16";
    case 4: return kSigned ? "int32" : "uint32";
    default: return kSigned ? "int64" : "uint64";
  }
}

template <class T>
Error DecodeInteger(const Value& v, T& out, const Path* path) {
  if constexpr (std::is_signed_v<T>) {
    const auto i = v.AsInt64();
    if (!i || *i < std::numeric_limits<T>::min() || *i > std::numeric_limits<T>::max()) {
      return TypeError(v, path, IntegerTypeName<T>());
    }
    out = static_cast<T>(*i);
  } else {
    const auto u = v.AsUint64();
    if (!u || *u > std::numeric_limits<T>::max()) return TypeError(v, path, IntegerTypeName<T>());
    out = static_cast<T>(*u);
  }
  return Error();
}

// null empties what can be absent or empty and leaves everything else as it is.
template <class T>
void ApplyNull(T& out) {
  if constexpr (kIsOptional<T>) {
    out.reset();
  } else if constexpr (kIsList<T> || kIsStringMap<T> || std::is_same_v<T, Bytes>) {
    out.clear();
  } else if constexpr (std::is_same_v<T, Value>) {
    out = Value();
  }
}

template <class T>
Error DecodeInto(const Value& v, T& out, const Path* path);

template <class T>
Error DecodeList(const Value& v, std::vector<T>& out, const Path* path) {
  if (!v.IsArray()) return TypeError(v, path, "array");
  const std::vector<Value>& items = v.Items();
  if (out.size() > items.size()) out.resize(items.size());
  out.reserve(items.size());
  for (size_t i = 0; i < items.size(); ++i) {
    if (i == out.size()) out.emplace_back();
    const Path element{path, {}, i, true};
    if (Error err = DecodeInto(items[i], out[i], &element)) return err;
  }
  return Error();
}

template <class T>
Error DecodeMap(const Value& v, std::map<std::string, T>& out, const Path* path) {
  if (!v.IsObject()) return TypeError(v, path, "map");
  for (const Member& m : v.Members()) {
    T element{};
    const Path entry{path, m.key};
    if (Error err = DecodeInto(m.value, element, &entry)) return err;
    out.insert_or_assign(m.key, std::move(element));
  }
  return Error();
}

// One field of the record being decoded, its type erased.
struct FieldSlot {
  std::string_view name;
  void* field;
  Error (*decode)(const Value&, void*, const Path*);
};

template <class F>
Error DecodeErased(const Value& v, void* field, const Path* path) {
  return DecodeInto(v, *static_cast<F*>(field), path);
}

class SlotCollector {
 public:
  explicit SlotCollector(std::vector<FieldSlot>& slots) : slots_(slots) {}
  template <class F>
  void operator()(std::string_view name, F& field) {
    slots_.push_back(FieldSlot{name, &field, &DecodeErased<F>});
  }
  template <class F>
  void operator()(std::string_view name, F& field, OmitEmpty) {
    CheckOmitEmpty<F>();
    (*this)(name, field);
  }

 private:
  std::vector<FieldSlot>& slots_;
};

// The field a key names: the field of exactly that name, else the first whose name
// matches without regard to case; null for an unknown key. hint is where the search
// starts, so members in declaration order are found at once.
const FieldSlot* MatchField(const std::vector<FieldSlot>& slots, std::string_view key, size_t& hint);

template <Record T>
Error DecodeRecord(const Value& v, T& out, const Path* path) {
  if (!v.IsObject()) return TypeError(v, path, "object");
  std::vector<FieldSlot> slots;
  SlotCollector collector(slots);
  out.JsonFields(collector);
  size_t hint = 0;
  // Every member is applied in document order, so the later of repeated keys wins.
  for (const Member& m : v.Members()) {
    const FieldSlot* slot = MatchField(slots, m.key, hint);
    if (slot == nullptr) continue;
    const Path field{path, slot->name};
    if (Error err = slot->decode(m.value, slot->field, &field)) return err;
  }
  return Error();
}

template <class T>
Error DecodeInto(const Value& v, T& out, const Path* path) {
  if (v.IsNull()) {
    ApplyNull(out);
    return Error();
  }
  if constexpr (std::is_same_v<T, bool>) {
    if (!v.IsBool()) return TypeError(v, path, "bool");
    out = v.AsBool();
  } else if constexpr (std::is_integral_v<T>) {
    return DecodeInteger(v, out, path);
  } else if constexpr (std::is_same_v<T, double>) {
    if (!v.IsNumber()) return TypeError(v, path, "float64");
    out = v.AsDouble();
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (!v.IsString()) return TypeError(v, path, "string");
    out = v.AsString();
  } else if constexpr (std::is_same_v<T, Bytes>) {
    return DecodeBytes(v, out, path);
  } else if constexpr (std::is_same_v<T, Time>) {
    return DecodeTime(v, out, path);
  } else if constexpr (std::is_same_v<T, Value>) {
    out = v;
  } else if constexpr (kIsOptional<T>) {
    if (!out) out.emplace();
    return DecodeInto(v, *out, path);
  } else if constexpr (kIsList<T>) {
    return DecodeList(v, out, path);
  } else if constexpr (kIsStringMap<T>) {
    return DecodeMap(v, out, path);
  } else if constexpr (Record<T>) {
    return DecodeRecord(v, out, path);
  } else {
    static_assert(kAlwaysFalse<T>, "this type has no JSON form");
  }
  return Error();
}

}  // namespace detail

// Decodes a parsed value into a T.
template <class T>
Result<T> DecodeValue(const Value& v) {
  T out{};
  if (Error err = detail::DecodeInto(v, out, nullptr)) return Fail(err);
  return out;
}

// Parses text and decodes it into a T.
template <class T>
Result<T> Decode(std::string_view text) {
  Result<Value> v = Parse(text);
  if (!v) return Fail(v.error());
  return DecodeValue<T>(*v);
}

}  // namespace brisdal::json
