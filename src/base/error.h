// Error values: the engine's one way of reporting failure across module boundaries.
//
// An Error is cheap to copy and empty on success. It has a fixed text and may wrap
// causes (several, as a format with more than one %w does). Identity is by value
// object: Is(err, kSentinel) walks the chain of causes comparing identities, and
// As<T>(err) finds a typed error (a class derived from ErrorValue) in the chain.
//
// Thread-safety: Error is immutable; copies may be shared freely between threads.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

namespace brisdal {

class Error;

// The payload behind a non-empty Error. Derive from it for errors that carry data
// (a size, a list of attempts) and build them with MakeError<T>(...).
class ErrorValue {
 public:
  virtual ~ErrorValue() = default;
  virtual std::string Text() const = 0;
  // The wrapped errors, outermost first. Empty for a leaf.
  virtual std::vector<Error> Causes() const;
};

class [[nodiscard]] Error {
 public:
  Error() = default;
  explicit Error(std::shared_ptr<const ErrorValue> value) : value_(std::move(value)) {}

  // A new leaf error with a fixed text; each call makes a distinct identity,
  // which is how sentinels are declared.
  static Error New(std::string text);

  bool ok() const { return value_ == nullptr; }
  explicit operator bool() const { return value_ != nullptr; }

  // The full text; empty for success.
  std::string Text() const;
  std::vector<Error> Causes() const;
  const ErrorValue* Value() const { return value_.get(); }

  // Identity comparison: two Errors are equal when they are the same error value.
  friend bool operator==(const Error& a, const Error& b) { return a.value_ == b.value_; }

 private:
  std::shared_ptr<const ErrorValue> value_;
};

// Builds an Error whose value is a T constructed from args.
template <class T, class... Args>
Error MakeError(Args&&... args) {
  static_assert(std::is_base_of_v<ErrorValue, T>);
  return Error(std::make_shared<const T>(std::forward<Args>(args)...));
}

// An error with the given text wrapping causes; what Errorf builds.
Error WrapError(std::string text, std::vector<Error> causes);

// True when err or any error in its chain of causes is target. Is(ok, ok) is true.
bool Is(const Error& err, const Error& target);

// The first error in the chain (depth first, outermost first) whose value is a T.
template <class T>
const T* As(const Error& err) {
  if (!err) return nullptr;
  if (auto* v = dynamic_cast<const T*>(err.Value())) return v;
  for (const Error& cause : err.Causes()) {
    if (auto* v = As<T>(cause)) return v;
  }
  return nullptr;
}

template <class T>
using Result = tl::expected<T, Error>;

// Helper for returning an error from a function that returns Result<T>.
inline tl::unexpected<Error> Fail(Error err) { return tl::unexpected<Error>(std::move(err)); }

}  // namespace brisdal
