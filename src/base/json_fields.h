// How a record lists its JSON members, and the type traits the encoder and decoder
// share. See base/json.h for how to declare a record.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/bytes.h"
#include "base/time.h"

namespace brisdal::json {

// Third argument of a field declaration: leave the member out when it is empty
// (false, 0, empty text/bytes/list/map, absent optional).
struct OmitEmpty {};
inline constexpr OmitEmpty kOmitEmpty{};

namespace detail {

// Accepts any field declaration; used only to recognise records.
struct FieldProbe {
  template <class F>
  void operator()(std::string_view, F&) {}
  template <class F>
  void operator()(std::string_view, F&, OmitEmpty) {}
};

}  // namespace detail

// A record: a type with a member `template <class V> void JsonFields(V& v)`.
template <class T>
concept Record = requires(T& t, detail::FieldProbe& probe) { t.JsonFields(probe); };

namespace detail {

template <class T>
inline constexpr bool kIsOptional = false;
template <class T>
inline constexpr bool kIsOptional<std::optional<T>> = true;

// std::vector<T> other than Bytes (which is Base64 text).
template <class T>
inline constexpr bool kIsList = false;
template <class T>
inline constexpr bool kIsList<std::vector<T>> = !std::is_same_v<T, uint8_t>;

template <class T>
inline constexpr bool kIsStringMap = false;
template <class T>
inline constexpr bool kIsStringMap<std::map<std::string, T>> = true;

template <class T>
inline constexpr bool kAlwaysFalse = false;

// Times and records are always written (the canonical encoding has no empty form
// for them): an omit-empty mark on them is a mistake, caught at compile time.
template <class F>
constexpr void CheckOmitEmpty() {
  static_assert(!std::is_same_v<F, Time>, "a time is never omitted when empty");
  static_assert(!Record<F>, "a record is never omitted when empty; use std::optional");
}

}  // namespace detail
}  // namespace brisdal::json
