// Go-style formatting for the engine's message and error texts, so that texts are
// copied verbatim with their verbs: %d %s %v %q %x %w, an optional '-' or '0' flag
// and a width (as in "%-12s"), and %% for a percent sign.
//
//   %d  integer in decimal            %x  integer in lower-case hex, or text/bytes as hex
//   %s  text, error text, String()    %q  text in double quotes with Go's escapes
//   %v  the value's default form (bool as true/false, list as [a b], nil error as <nil>)
//   %w  an Error's text, kept as a cause of the result (Errorf only; several allowed)
//
// A verb without an argument prints "%!v(MISSING)"; unused arguments are appended as
// "%!(EXTRA ...)", as Go does, so a wrong call is visible in the text.
#pragma once

#include <concepts>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/error.h"

namespace brisdal {

// One formatting argument, captured by value.
struct FmtArg {
  enum class Kind { kSigned, kUnsigned, kFloat, kBool, kText, kBytes, kError, kList };
  Kind kind;
  int64_t i = 0;
  uint64_t u = 0;
  double f = 0;
  bool b = false;
  std::string text;
  Error err;
  std::vector<std::string> list;
};

template <class T>
concept HasStringMethod = requires(const T& v) {
  { v.String() } -> std::convertible_to<std::string>;
};

template <class T>
std::string FmtValue(const T& v);

template <class T>
FmtArg ToFmtArg(const T& v) {
  using D = std::decay_t<T>;
  FmtArg a{};
  if constexpr (std::is_same_v<D, bool>) {
    a.kind = FmtArg::Kind::kBool;
    a.b = v;
  } else if constexpr (std::is_integral_v<D> && std::is_signed_v<D>) {
    a.kind = FmtArg::Kind::kSigned;
    a.i = v;
  } else if constexpr (std::is_integral_v<D>) {
    a.kind = FmtArg::Kind::kUnsigned;
    a.u = v;
  } else if constexpr (std::is_enum_v<D>) {
    a.kind = FmtArg::Kind::kSigned;
    a.i = static_cast<int64_t>(v);
  } else if constexpr (std::is_floating_point_v<D>) {
    a.kind = FmtArg::Kind::kFloat;
    a.f = v;
  } else if constexpr (std::is_same_v<D, Error>) {
    a.kind = FmtArg::Kind::kError;
    a.err = v;
  } else if constexpr (std::is_convertible_v<const D&, std::string_view>) {
    a.kind = FmtArg::Kind::kText;
    a.text = std::string(std::string_view(v));
  } else if constexpr (std::is_convertible_v<const D&, std::span<const uint8_t>>) {
    std::span<const uint8_t> s(v);
    a.kind = FmtArg::Kind::kBytes;
    a.text.assign(s.begin(), s.end());
  } else if constexpr (HasStringMethod<D>) {
    a.kind = FmtArg::Kind::kText;
    a.text = v.String();
  } else if constexpr (requires { v.begin(); v.end(); }) {
    a.kind = FmtArg::Kind::kList;
    for (const auto& e : v) a.list.push_back(FmtValue(e));
  } else {
    static_assert(sizeof(D) == 0, "type cannot be formatted");
  }
  return a;
}

// Formats args by format; %w prints the error's text and adds it to *causes
// when causes is not null.
std::string FormatGo(std::string_view format, std::span<const FmtArg> args,
                     std::vector<Error>* causes);

// The %v form of one value.
template <class T>
std::string FmtValue(const T& v) {
  FmtArg a = ToFmtArg(v);
  return FormatGo("%v", std::span<const FmtArg>(&a, 1), nullptr);
}

// Text only: %w behaves as %v.
template <class... Args>
std::string Sprintf(std::string_view format, const Args&... args) {
  const FmtArg list[] = {ToFmtArg(args)..., FmtArg{}};
  return FormatGo(format, std::span<const FmtArg>(list, sizeof...(Args)), nullptr);
}

// A new error with the formatted text; every %w argument becomes a cause.
template <class... Args>
Error Errorf(std::string_view format, const Args&... args) {
  const FmtArg list[] = {ToFmtArg(args)..., FmtArg{}};
  std::vector<Error> causes;
  std::string text = FormatGo(format, std::span<const FmtArg>(list, sizeof...(Args)), &causes);
  return WrapError(std::move(text), std::move(causes));
}

// Go's strconv.Quote: double quotes, backslash escapes, \x for invalid UTF-8 bytes.
std::string QuoteGo(std::string_view text);

}  // namespace brisdal
