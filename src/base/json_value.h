// A parsed JSON document as a tree of values, for reading a document generically or
// in parts (peeking at "type" before decoding the rest of a control message).
//
// Objects keep every member in document order, repeated keys included, so that the
// record decoder can let the later key win the way the engine's JSON rules say.
// Numbers keep whether they were written as integers: an integer that fits int64 or
// uint64 holds its exact value; any other number (fraction, exponent, too large for
// 64 bits) holds the double and its text as written.
//
// Parse reads RFC 8259 JSON: exactly one value, whitespace around it allowed; a NUL
// byte anywhere is an error. "-0" is the integer 0 whose AsDouble is -0.0. Invalid
// UTF-8 inside strings and unpaired surrogate escapes read as U+FFFD. Errors begin
// "json: " and say what and where ("json: parse error at line 1, column 7: ...");
// nesting deeper than 10000 levels is refused.
//
// Thread-safety: a Value is a plain value.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace brisdal::json {

struct Member;

class Value {
 public:
  enum class Kind { kNull, kBool, kNumber, kString, kArray, kObject };

  Value() = default;  // null
  static Value Bool(bool b);
  static Value Int(int64_t i);
  static Value Uint(uint64_t u);
  // The integer 0 written "-0": AsDouble gives -0.0.
  static Value NegativeZero();
  // A number that is not a 64-bit integer; text is how it was written.
  static Value Float(double d, std::string text);
  static Value String(std::string s);
  static Value Array(std::vector<Value> items);
  static Value Object(std::vector<Member> members);

  Kind kind() const { return kind_; }
  bool IsNull() const { return kind_ == Kind::kNull; }
  bool IsBool() const { return kind_ == Kind::kBool; }
  bool IsNumber() const { return kind_ == Kind::kNumber; }
  bool IsString() const { return kind_ == Kind::kString; }
  bool IsArray() const { return kind_ == Kind::kArray; }
  bool IsObject() const { return kind_ == Kind::kObject; }

  // The contents; each is false, empty or 0 for a value of another kind.
  bool AsBool() const { return bool_; }
  const std::string& AsString() const { return text_; }
  const std::vector<Value>& Items() const { return items_; }
  const std::vector<Member>& Members() const { return members_; }

  // Numbers. An integer number is one written without fraction or exponent that
  // fits int64 or uint64; AsInt64/AsUint64 give it when it fits that type.
  bool IsInteger() const { return kind_ == Kind::kNumber && number_ != NumberKind::kFloat; }
  std::optional<int64_t> AsInt64() const;
  std::optional<uint64_t> AsUint64() const;
  double AsDouble() const;
  // The number in decimal as written (integers as their value).
  std::string NumberText() const;

  // The value of the last member whose key matches key as KeyMatchesFold matches a
  // field name (the member a record field of that name would take), or null.
  const Value* Find(std::string_view key) const;

  // "null", "bool", "number", "string", "array" or "object".
  std::string_view KindName() const;

 private:
  enum class NumberKind { kInt, kUint, kFloat };

  union Number {
    int64_t i;
    uint64_t u;
    double d;
  };

  Kind kind_ = Kind::kNull;
  NumberKind number_ = NumberKind::kInt;
  bool negative_zero_ = false;  // an integer 0 written "-0"
  bool bool_ = false;
  Number num_{0};
  std::string text_;  // string contents, or a float's text
  std::vector<Value> items_;
  std::vector<Member> members_;
};

struct Member {
  std::string key;
  Value value;
};

// Parses one JSON document.
Result<Value> Parse(std::string_view text);

// Whether a JSON key names a record field: equal without regard to letter case, where
// the non-ASCII letters whose case folding reaches an ASCII letter match it too
// (KELVIN SIGN matches k, LATIN SMALL LONG S s, dotted capital and dotless small I i).
// name is ASCII.
bool KeyMatchesFold(std::string_view key, std::string_view name);

}  // namespace brisdal::json
