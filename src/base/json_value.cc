/*
 * Builds the nodes of a JSON tree and reads them back. The factories set a kind and the fields
 * that go with it, leaving the others at their defaults. Numbers carry a second tag, number_, that
 * tells which member of the num_ union is live, and the number accessors check it before reading.
 * Find relies on KeyMatchesFold, which compares a key with a field name rune by rune after folding
 * both.
 */
#include "base/json_value.h"

#include <limits>
#include <utility>

#include "base/utf8.h"

namespace brisdal::json {

Value Value::Bool(bool b) {
  Value v;
  v.kind_ = Kind::kBool;
  v.bool_ = b;
  return v;
}

Value Value::Int(int64_t i) {
  Value v;
  v.kind_ = Kind::kNumber;
  v.num_.i = i;
  return v;
}

// A value that fits int64 is stored as kInt, so kUint means above 9223372036854775807. AsInt64
// depends on this: it refuses kUint without looking at the value.
Value Value::Uint(uint64_t u) {
  if (u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return Int(static_cast<int64_t>(u));
  Value v;
  v.kind_ = Kind::kNumber;
  v.number_ = NumberKind::kUint;
  v.num_.u = u;
  return v;
}

// An int64 has no sign for zero, so a flag holds it. AsDouble reads the flag, while AsInt64 gives
// 0 and NumberText "0".
Value Value::NegativeZero() {
  Value v = Int(0);
  v.negative_zero_ = true;
  return v;
}

Value Value::Float(double d, std::string text) {
  Value v;
  v.kind_ = Kind::kNumber;
  v.number_ = NumberKind::kFloat;
  v.num_.d = d;
  v.text_ = std::move(text);
  return v;
}

Value Value::String(std::string s) {
  Value v;
  v.kind_ = Kind::kString;
  v.text_ = std::move(s);
  return v;
}

Value Value::Array(std::vector<Value> items) {
  Value v;
  v.kind_ = Kind::kArray;
  v.items_ = std::move(items);
  return v;
}

Value Value::Object(std::vector<Member> members) {
  Value v;
  v.kind_ = Kind::kObject;
  v.members_ = std::move(members);
  return v;
}

std::optional<int64_t> Value::AsInt64() const {
  if (kind_ != Kind::kNumber || number_ != NumberKind::kInt) return std::nullopt;
  return num_.i;
}

std::optional<uint64_t> Value::AsUint64() const {
  if (kind_ != Kind::kNumber) return std::nullopt;
  if (number_ == NumberKind::kUint) return num_.u;
  if (number_ == NumberKind::kInt && num_.i >= 0) return static_cast<uint64_t>(num_.i);
  return std::nullopt;
}

double Value::AsDouble() const {
  if (kind_ != Kind::kNumber) return 0;
  switch (number_) {
    case NumberKind::kInt: return negative_zero_ ? -0.0 : static_cast<double>(num_.i);
    case NumberKind::kUint: return static_cast<double>(num_.u);
    case NumberKind::kFloat: return num_.d;
  }
  return 0;
}

std::string Value::NumberText() const {
  if (kind_ != Kind::kNumber) return "";
  switch (number_) {
    case NumberKind::kInt: return std::to_string(num_.i);
    case NumberKind::kUint: return std::to_string(num_.u);
    case NumberKind::kFloat: return text_;
  }
  return "";
}

// Scans to the end so that the last match wins: with members a=1 and A=2, Find("a") gives 2. The
// result points into members_, so it lasts no longer than they do.
const Value* Value::Find(std::string_view key) const {
  const Value* found = nullptr;
  for (const Member& m : members_) {
    if (KeyMatchesFold(m.key, key)) found = &m.value;
  }
  return found;
}

std::string_view Value::KindName() const {
  switch (kind_) {
    case Kind::kNull: return "null";
    case Kind::kBool: return "bool";
    case Kind::kNumber: return "number";
    case Kind::kString: return "string";
    case Kind::kArray: return "array";
    case Kind::kObject: return "object";
  }
  return "";
}

namespace {

char32_t FoldRune(char32_t r) {
  if (r >= 'a' && r <= 'z') return r - ('a' - 'A');
  switch (r) {
    case 0x212A: return 'K';  // KELVIN SIGN
    case 0x017F: return 'S';  // LATIN SMALL LETTER LONG S
    case 0x0130:              // LATIN CAPITAL LETTER I WITH DOT ABOVE
    case 0x0131: return 'I';  // LATIN SMALL LETTER DOTLESS I
    default: return r;
  }
}

}  // namespace

bool KeyMatchesFold(std::string_view key, std::string_view name) {
  size_t i = 0;
  // One byte of name uses up one rune of key, which may be several bytes: KELVIN SIGN takes three.
  for (const char c : name) {
    if (i >= key.size()) return false;
    char32_t r = static_cast<unsigned char>(key[i]);
    if (r < 0x80) {
      ++i;
    } else {
      const DecodedRune d = DecodeRune(key.substr(i));
      r = d.rune;
      i += d.size;
    }
    if (FoldRune(r) != FoldRune(static_cast<unsigned char>(c))) return false;
  }
  // Bytes left over mean a longer key: "types" against "type" stops at 4 of 5 and fails.
  return i == key.size();
}

}  // namespace brisdal::json
