// JSON for the engine's wire formats (catalog signing input, control messages,
// recovery journal, tunnel configuration): one place that owns the rules, byte for
// byte.
//
// Declaring a record. A record lists its members once, in the order they are
// written, with a member template that serves both directions:
//
//   struct Endpoint {
//     std::string host;
//     uint16_t port = 0;
//     std::optional<std::vector<std::string>> profiles;   // null apart from []
//     template <class V>
//     void JsonFields(V& v) {
//       v("host", host);
//       v("port", port, json::kOmitEmpty);
//       v("profiles", profiles);
//     }
//   };
//
//   Result<Endpoint> e = json::Decode<Endpoint>(text);
//   Result<std::string> text = json::Encode(e);        // compact
//   Result<std::string> pretty = json::EncodeIndent(e); // two-space indentation
//
// JsonFields must declare the same fields every time it is called. Field names are
// ASCII. A record that begins with another record's members (every control message
// begins with the envelope) calls that record's JsonFields first:
//   template <class V> void JsonFields(V& v) { env.JsonFields(v); v("request_id", request_id); }
//
// Member types and their JSON forms:
//
//   bool                       true / false
//   any integer type           integer; reading requires an integral number that
//                              fits the type (1.0, 1e2, 300 into uint8 are errors)
//   double                     number (shortest round-trip text, see json_write.h)
//   std::string                string (invalid UTF-8 written as \ufffd)
//   Bytes                      standard Base64 string with padding (CR/LF skipped
//                              when reading); empty Bytes is written as ""
//   Time                       RFC 3339 string (base/time_rfc3339.h)
//   a record                   object
//   std::vector<T>             array; an empty vector is written as []
//   std::optional<T>           null when absent, else T. Use it for optional records
//                              and booleans, and std::optional<std::vector<T>> for a
//                              list whose absence (null) differs from [] (the same
//                              for an optional Bytes or map)
//   std::map<std::string, T>   object with keys in ascending byte order; empty: {}
//   json::Value                any JSON, kept as parsed (base/json_value.h)
//
// json::kOmitEmpty as third argument leaves the member out when it is false, 0,
// empty text, empty Bytes, an empty list or map (absent or present), or an absent
// optional; any other present optional is written, even std::optional<bool>(false).
// It does not compile on a Time or a record.
//
// Reading (Decode, DecodeValue):
//   - keys are matched to fields exactly, else without regard to letter case; the
//     members are applied in document order, so the later of repeated keys wins
//     (into a nested record the later object merges over the earlier one);
//   - unknown keys are ignored; missing keys leave the field as it was (the zero
//     value, or what the record's initialiser set);
//   - null leaves a field as it was, except that it empties an optional, a list,
//     Bytes and a map;
//   - a value of the wrong kind is an error: "json: cannot unmarshal string into
//     field nodes[0].port of type uint16"; bad Base64 or time texts give
//     "json: field issued_at: <cause>" with the cause kept;
//   - syntax errors: "json: parse error at line 1, column 7: ...".
//
// Writing (Encode, EncodeIndent): compact, members in declaration order, escaping
// as in json_write.h. Errors: a time whose year has no four-digit form
// ("json: field issued_at: time: year outside of range [0,9999]", wrapping
// kErrYearOutOfRange), and NaN or infinite floats.
//
// Reading generically or in parts: json::Parse(text) gives a json::Value tree;
// Value::Find("type") looks a key up the way a field would be matched, and
// json::DecodeValue<T>(value) decodes the tree (or any part of it) into a T, so a
// message is parsed once and decoded as often as needed:
//
//   Result<json::Value> doc = json::Parse(line);
//   Result<Envelope> env = json::DecodeValue<Envelope>(*doc);
//   if (env->type == "connect") auto req = json::DecodeValue<ConnectRequest>(*doc);
//
// Thread-safety: all functions are reentrant; values are plain values.
#pragma once

#include "base/json_decode.h"
#include "base/json_encode.h"
#include "base/json_fields.h"
#include "base/json_value.h"
#include "base/json_write.h"
