/*
 * Holds the parts of decoding that need no template: error texts, Base64 and time values, and the
 * matching of keys to fields. DecodeInto handles null before it calls DecodeBytes or DecodeTime,
 * and both assign out only on success. DecodeRecord calls MatchField for each member and carries
 * hint from one call to the next.
 */
#include "base/json_decode.h"

#include <algorithm>

#include "base/encoding.h"
#include "base/errorf.h"
#include "base/time_rfc3339.h"

namespace brisdal::json::detail {
namespace {

// "nodes[2].endpoints[0].port"
std::string RenderPath(const Path* path) {
  std::vector<const Path*> chain;
  // The links run from the innermost place outwards, so they are collected and then reversed.
  for (; path != nullptr; path = path->parent) chain.push_back(path);
  std::reverse(chain.begin(), chain.end());
  std::string out;
  for (const Path* p : chain) {
    if (p->is_element) {
      out += Sprintf("[%d]", p->index);
      continue;
    }
    if (!out.empty()) out.push_back('.');
    out.append(p->name);
  }
  return out;
}

std::string Where(const Path* path) {
  return path == nullptr ? std::string("value") : "field " + RenderPath(path);
}

}  // namespace

Error TypeError(const Value& v, const Path* path, std::string_view type) {
  // A number is quoted with its text, so a range error shows the value, as in "number 300".
  const std::string what = v.IsNumber() ? "number " + v.NumberText() : std::string(v.KindName());
  return Errorf("json: cannot unmarshal %s into %s of type %s", what, Where(path), type);
}

Error FieldError(const Path* path, const Error& cause) {
  if (path == nullptr) return Errorf("json: %w", cause);
  return Errorf("json: field %s: %w", RenderPath(path), cause);
}

Error DecodeBytes(const Value& v, Bytes& out, const Path* path) {
  if (!v.IsString()) return TypeError(v, path, "bytes (base64 string)");
  Result<Bytes> bytes = Base64Decode(v.AsString());
  if (!bytes) return FieldError(path, bytes.error());
  out = std::move(*bytes);
  return Error();
}

Error DecodeTime(const Value& v, Time& out, const Path* path) {
  if (!v.IsString()) return TypeError(v, path, "time (RFC 3339 string)");
  Result<Time> t = ParseRfc3339(v.AsString());
  if (!t) return FieldError(path, t.error());
  out = *t;
  return Error();
}

const FieldSlot* MatchField(const std::vector<FieldSlot>& slots, std::string_view key, size_t& hint) {
  const size_t n = slots.size();
  for (size_t k = 0; k < n; ++k) {
    // The search wraps: with three slots and hint 3 it starts again at slot 0. With no slots the
    // loop never runs, so n is not 0 here.
    const size_t i = (hint + k) % n;
    if (slots[i].name == key) {
      hint = i + 1;
      return &slots[i];
    }
  }
  // Runs only after no slot matched exactly, so an exact name beats an earlier one differing in
  // case.
  for (const FieldSlot& slot : slots) {
    if (KeyMatchesFold(key, slot.name)) return &slot;
  }
  return nullptr;
}

}  // namespace brisdal::json::detail
