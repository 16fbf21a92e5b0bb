// Parse: nlohmann-json's SAX parser feeding our own tree.
//
// Own code covers what the library cannot do by itself: it refuses invalid UTF-8
// and unpaired surrogate escapes inside strings, which we must read as U+FFFD (a
// pre-pass repairs them), and its DOM merges repeated keys, which must stay apart
// so that the record decoder can apply them in document order.
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/errorf.h"
#include "base/json_value.h"
#include "base/utf8.h"

namespace brisdal::json {
namespace {

constexpr size_t kMaxDepth = 10000;
constexpr std::string_view kReplacementEscape = "\\ufffd";

// The four hex digits of a \u escape starting at text[i] (at the backslash), or -1.
int ReadEscapeHex(std::string_view text, size_t i) {
  if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') return -1;
  int value = 0;
  for (size_t k = i + 2; k < i + 6; ++k) {
    const char c = text[k];
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return -1;
    }
    value = value * 16 + digit;
  }
  return value;
}

bool IsHighSurrogate(int u) { return u >= 0xD800 && u <= 0xDBFF; }
bool IsLowSurrogate(int u) { return u >= 0xDC00 && u <= 0xDFFF; }

// Rewrites invalid UTF-8 bytes and unpaired surrogate escapes inside strings as
// \ufffd escapes, one per invalid byte or escape. Returns nothing when the text
// needs no change (the common case, which then costs one scan and no copy).
class Repairer {
 public:
  explicit Repairer(std::string_view text) : text_(text) {}

  std::optional<std::string> Run() {
    bool in_string = false;
    size_t i = 0;
    while (i < text_.size()) {
      const unsigned char c = static_cast<unsigned char>(text_[i]);
      if (c >= 0x80) {
        const DecodedRune r = DecodeRune(text_.substr(i));
        if (r.invalid) Replace(i, 1);
        i += r.size;
      } else if (!in_string) {
        in_string = c == '"';
        ++i;
      } else if (c == '"') {
        in_string = false;
        ++i;
      } else if (c == '\\') {
        i += Escape(i);
      } else {
        ++i;
      }
    }
    if (!repaired_) return std::nullopt;
    out_.append(text_.substr(copied_));
    return std::move(out_);
  }

 private:
  // Handles the escape at text_[i]; returns its length.
  size_t Escape(size_t i) {
    const int unit = ReadEscapeHex(text_, i);
    if (unit < 0) return 2;  // a short escape, or a bad one the parser reports
    if (IsHighSurrogate(unit) && IsLowSurrogate(ReadEscapeHex(text_, i + 6))) return 12;
    if (IsHighSurrogate(unit) || IsLowSurrogate(unit)) Replace(i, 6);
    return 6;
  }

  void Replace(size_t pos, size_t len) {
    repaired_ = true;
    out_.append(text_.substr(copied_, pos - copied_));
    out_.append(kReplacementEscape);
    copied_ = pos + len;
  }

  std::string_view text_;
  std::string out_;
  size_t copied_ = 0;
  bool repaired_ = false;
};

bool IsNumberChar(char c) {
  return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

// The positions, counted among the document's numbers in order, of the numbers written
// exactly "-0". The parser reports them as the integer 0, and a float field must read
// them as -0.0: a signer that wrote -0 signed "-0", not "0".
std::vector<size_t> NegativeZeroOrdinals(std::string_view text) {
  std::vector<size_t> found;
  if (text.find("-0") == std::string_view::npos) return found;  // the common case
  bool in_string = false;
  size_t ordinal = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
      continue;
    }
    const bool starts_number = (c == '-' || (c >= '0' && c <= '9')) &&
                               (i == 0 || !IsNumberChar(text[i - 1]));
    if (!starts_number) continue;
    const bool negative_zero = c == '-' && i + 1 < text.size() && text[i + 1] == '0' &&
                               (i + 2 == text.size() || !IsNumberChar(text[i + 2]));
    if (negative_zero) found.push_back(ordinal);
    ++ordinal;
  }
  return found;
}

// Builds a Value tree from the parser's events, keeping repeated keys.
//
// The members and elements of the open containers wait on one scratch stack and
// move into their container when it closes, so each container is allocated once
// at its final size instead of growing piecemeal.
class TreeBuilder {
 public:
  using Json = nlohmann::json;

  explicit TreeBuilder(std::vector<size_t> negative_zeros) : negative_zeros_(std::move(negative_zeros)) {}

  bool null() { return Add(Value()); }
  bool boolean(bool b) { return Add(Value::Bool(b)); }
  bool number_integer(Json::number_integer_t i) {
    return Add(NextIsNegativeZero() ? Value::NegativeZero() : Value::Int(i));
  }
  bool number_unsigned(Json::number_unsigned_t u) {
    (void)NextIsNegativeZero();
    return Add(Value::Uint(u));
  }
  bool number_float(Json::number_float_t d, const Json::string_t& text) {
    (void)NextIsNegativeZero();
    return Add(Value::Float(d, text));
  }
  bool string(Json::string_t& s) { return Add(Value::String(std::move(s))); }
  bool binary(Json::binary_t&) { return false; }  // not produced by JSON text
  bool start_object(std::size_t) { return Open(true); }
  bool key(Json::string_t& k) {
    key_ = std::move(k);
    return true;
  }
  bool end_object() { return Close(); }
  bool start_array(std::size_t) { return Open(false); }
  bool end_array() { return Close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    // ex.what() reads "[json.exception.parse_error.101] parse error at line 1, ...".
    std::string_view what = ex.what();
    if (const size_t end = what.find("] "); end != std::string_view::npos) what.remove_prefix(end + 2);
    error_ = Errorf("json: %s", what);
    return false;
  }

  Value TakeRoot() { return std::move(root_); }
  Error TakeError() { return std::move(error_); }

 private:
  struct OpenContainer {
    size_t first;     // its first child on the scratch stack
    bool is_object;
    std::string key;  // its own key in the enclosing object
  };

  // Counts one number; true when it was written "-0".
  bool NextIsNegativeZero() {
    const size_t ordinal = numbers_++;
    if (next_zero_ == negative_zeros_.size() || negative_zeros_[next_zero_] != ordinal) return false;
    ++next_zero_;
    return true;
  }

  bool Add(Value&& v) {
    if (open_.empty()) {
      root_ = std::move(v);
    } else {
      scratch_.push_back(Member{open_.back().is_object ? std::move(key_) : std::string(), std::move(v)});
    }
    return true;
  }

  bool Open(bool is_object) {
    if (open_.size() >= kMaxDepth) {
      error_ = Errorf("json: nesting deeper than %d levels", kMaxDepth);
      return false;
    }
    const bool in_object = !open_.empty() && open_.back().is_object;
    open_.push_back(OpenContainer{scratch_.size(), is_object, in_object ? std::move(key_) : std::string()});
    return true;
  }

  bool Close() {
    OpenContainer c = std::move(open_.back());
    open_.pop_back();
    const auto first = scratch_.begin() + static_cast<std::ptrdiff_t>(c.first);
    Value container;
    if (c.is_object) {
      container = Value::Object(std::vector<Member>(std::make_move_iterator(first), std::make_move_iterator(scratch_.end())));
    } else {
      std::vector<Value> items;
      items.reserve(static_cast<size_t>(scratch_.end() - first));
      for (auto it = first; it != scratch_.end(); ++it) items.push_back(std::move(it->value));
      container = Value::Array(std::move(items));
    }
    scratch_.erase(first, scratch_.end());
    key_ = std::move(c.key);
    return Add(std::move(container));
  }

  Value root_;
  std::vector<OpenContainer> open_;
  std::vector<Member> scratch_;
  std::string key_;
  Error error_;
  const std::vector<size_t> negative_zeros_;
  size_t next_zero_ = 0;  // the next entry of negative_zeros_ to meet
  size_t numbers_ = 0;    // numbers seen so far
};

}  // namespace

Result<Value> Parse(std::string_view text) {
  // The parser takes a NUL byte for the end of the input: whatever follows it would go
  // unread. Inside a string a raw NUL is invalid anyway.
  if (const size_t nul = text.find('\0'); nul != std::string_view::npos) {
    return Fail(Errorf("json: invalid character NUL at offset %d", nul));
  }
  const std::optional<std::string> repaired = Repairer(text).Run();
  if (repaired) text = *repaired;
  TreeBuilder builder(NegativeZeroOrdinals(text));
  const char* begin = text.data();
  if (!nlohmann::json::sax_parse(begin, begin + text.size(), &builder)) {
    Error err = builder.TakeError();
    return Fail(err ? err : Error::New("json: parse error"));
  }
  return builder.TakeRoot();
}

}  // namespace brisdal::json
