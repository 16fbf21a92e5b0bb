/*
 * Runs records through json::Encode and json::Decode and compares exact text, values and error
 * messages. A record describes itself in one JsonFields template, which hands each member and its
 * key to a visitor, so the same list drives reading and writing. The tests fix the rules that
 * follow from this: how keys are matched, what null, absent and empty mean for each kind of
 * member, which numbers fit, and how an error names the place it occurred. Later tests parse a
 * document once and decode it into several record types.
 */
#include "base/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/time_rfc3339.h"

namespace brisdal {
namespace {

// A small catalog, shaped like the documents the engine signs and reads.
struct Endpoint {
  std::string host;
  uint16_t port = 0;
  // The visitor gets members by reference because decoding writes through it. The order of these
  // calls is the order of the keys in encoded text.
  template <class V>
  void JsonFields(V& v) {
    v("host", host);
    v("port", port);
  }
};

struct Node {
  std::string node_id;
  std::string server_name;
  Bytes spki_pin;
  double latency_ms = 0;
  Time last_seen;
  // Optional so that a missing list and an empty one stay apart: the first is written as null, the
  // second as [].
  std::optional<std::vector<Endpoint>> endpoints;
  template <class V>
  void JsonFields(V& v) {
    v("node_id", node_id);
    v("server_name", server_name, json::kOmitEmpty);
    v("spki_pin", spki_pin, json::kOmitEmpty);
    v("latency_ms", latency_ms);
    v("last_seen", last_seen);
    v("endpoints", endpoints);
  }
};

struct Catalog {
  int32_t version = 0;
  std::optional<std::vector<Node>> nodes;
  Time issued_at;
  template <class V>
  void JsonFields(V& v) {
    v("version", version);
    v("nodes", nodes);
    v("issued_at", issued_at);
  }
};

// Puts one value under the key v, so the rules for a member can be tried on one type at a time.
// The visitor is called f here because the member already uses v.
template <class T>
struct Box {
  T v{};
  template <class V>
  void JsonFields(V& f) {
    f("v", v);
  }
};

// Uses EXPECT rather than ASSERT because ASSERT macros need a function returning void. After a
// failure the caller goes on with an empty string.
template <class T>
std::string EncodeOk(const T& value) {
  Result<std::string> text = json::Encode(value);
  EXPECT_TRUE(text.has_value()) << text.error().Text();
  return text.value_or("");
}

// A failed decode is reported with its input and error, and the caller goes on with a
// value-initialized T.
template <class T>
T DecodeOk(std::string_view text) {
  Result<T> v = json::Decode<T>(text);
  EXPECT_TRUE(v.has_value()) << text << ": " << v.error().Text();
  return v.value_or(T{});
}

// Expects a refusal and returns its text. If decoding succeeds, the test has already failed and
// the result is empty.
template <class T>
std::string DecodeError(std::string_view text) {
  Result<T> v = json::Decode<T>(text);
  EXPECT_FALSE(v.has_value()) << text;
  return v ? "" : v.error().Text();
}

TEST(JsonRecord, DecodesAndEncodesCanonically) {
  // Deliberately far from canonical: keys in another case and order, an unknown member, 12.0 for
  // 12, and +00:00 for Z. Encoding it again below has to even all of this out.
  const std::string doc = R"( {
    "Issued_At": "2030-01-01T03:00:00+03:00",
    "NODES": [
      {"node_id": "n2", "latency_ms": 12.0, "last_seen": "2025-03-07T14:05:09.5+00:00",
       "endpoints": [], "spki_pin": "AAEC", "extra": {"ignored": [1, 2]}},
      {"node_id": "n1", "server_name": "<b>&", "latency_ms": 1e-7,
       "last_seen": "2025-03-07T14:05:09+03:00", "endpoints": [{"host": "h", "port": 443}]},
      {"node_id": "n3", "latency_ms": 0, "last_seen": "0001-01-01T00:00:00Z"}
    ],
    "version": 1
  } )";
  const Catalog c = DecodeOk<Catalog>(doc);
  ASSERT_TRUE(c.nodes.has_value());
  ASSERT_EQ(c.nodes->size(), 3u);
  EXPECT_EQ(c.version, 1);
  EXPECT_EQ(c.issued_at.OffsetSeconds(), 3 * 3600);
  EXPECT_EQ((*c.nodes)[0].spki_pin, (Bytes{0, 1, 2}));
  // The first node has an empty list and the third has no such key, so one optional is set and the
  // other is not.
  EXPECT_TRUE((*c.nodes)[0].endpoints.has_value());
  EXPECT_FALSE((*c.nodes)[2].endpoints.has_value());
  EXPECT_TRUE((*c.nodes)[2].last_seen.IsZero());

  Catalog canon = c;
  // Only issued_at is moved to UTC, from 03:00+03:00 to 00:00Z. The second node's last_seen keeps
  // its +03:00 in the output, which shows that encoding does not convert times by itself.
  canon.issued_at = canon.issued_at.UTC();
  EXPECT_EQ(EncodeOk(canon),
            R"({"version":1,"nodes":[)"
            R"({"node_id":"n2","spki_pin":"AAEC","latency_ms":12,"last_seen":"2025-03-07T14:05:09.5Z","endpoints":[]},)"
            R"({"node_id":"n1","server_name":"\u003cb\u003e\u0026","latency_ms":1e-7,)"
            R"("last_seen":"2025-03-07T14:05:09+03:00","endpoints":[{"host":"h","port":443}]},)"
            R"({"node_id":"n3","latency_ms":0,"last_seen":"0001-01-01T00:00:00Z","endpoints":null}],)"
            R"("issued_at":"2030-01-01T00:00:00Z"})");
  EXPECT_EQ(EncodeOk(Catalog{}), R"({"version":0,"nodes":null,"issued_at":"0001-01-01T00:00:00Z"})");
  Catalog empty_list;
  empty_list.nodes.emplace();
  EXPECT_EQ(EncodeOk(empty_list), R"({"version":0,"nodes":[],"issued_at":"0001-01-01T00:00:00Z"})");
}

// Has two keys that differ only in case, plus a record, a list and a map to show what a repeated
// key does to each.
struct Pair {
  int64_t a = 0;
  int64_t upper_a = 0;
  Endpoint e;
  std::vector<int> list;
  std::map<std::string, int> map;
  template <class V>
  void JsonFields(V& v) {
    v("a", a);
    v("A", upper_a);
    v("e", e);
    v("list", list);
    v("map", map);
  }
};

TEST(JsonRecord, KeysMatchExactFirstThenWithoutCaseAndTheLaterWins) {
  // An exact key is preferred, so "A" goes to upper_a although "a" is declared first. Values are
  // applied in document order: 1 into a, 2 into A, then 3 into a leaves 3 and 2.
  struct Case {
    std::string in;
    int64_t a, upper_a;
  } cases[] = {
      {R"({"a":1})", 1, 0},
      {R"({"A":1})", 0, 1},
      {R"({"a":1,"a":2})", 2, 0},
      {R"({"a":1,"A":2,"a":3})", 3, 2},
      {R"({"a":1,"a":null})", 1, 0},  // null leaves the earlier value
  };
  for (const auto& c : cases) {
    const Pair p = DecodeOk<Pair>(c.in);
    EXPECT_EQ(p.a, c.a) << c.in;
    EXPECT_EQ(p.upper_a, c.upper_a) << c.in;
  }
  // Both spellings of each key reach the same member, and the later one in the document wins,
  // whether or not it is the exact spelling.
  const Endpoint e = DecodeOk<Endpoint>(R"({"HOST":"x","Port":1,"host":"y","PORT":2})");
  EXPECT_EQ(e.host, "y");
  EXPECT_EQ(e.port, 2);
}

TEST(JsonRecord, RepeatedKeysMergeRecordsAndMapsButReplaceLists) {
  // The second "e" sets only port, so host survives from the first. The second map overwrites y
  // with 3 and keeps x, while the second list discards 1, 2 and 3.
  const Pair p = DecodeOk<Pair>(
      R"({"e":{"host":"h"},"e":{"port":7},"list":[1,2,3],"list":[4],"map":{"x":1,"y":2},"map":{"y":3}})");
  EXPECT_EQ(p.e.host, "h");
  EXPECT_EQ(p.e.port, 7);
  EXPECT_EQ(p.list, (std::vector<int>{4}));
  EXPECT_EQ(p.map, (std::map<std::string, int>{{"x", 1}, {"y", 3}}));
}

// The initial values are all different from empty or zero, so a member left alone can be told from
// one that was cleared.
struct Defaults {
  int64_t n = 7;
  std::string s = "keep";
  bool b = true;
  Time t = Time::FromUnix(1);
  Endpoint e{"host", 1};
  std::optional<int> opt = 3;
  std::vector<int> list{1};
  Bytes bytes{1};
  std::map<std::string, int> map{{"k", 1}};
  template <class V>
  void JsonFields(V& v) {
    v("n", n);
    v("s", s);
    v("b", b);
    v("t", t);
    v("e", e);
    v("opt", opt);
    v("list", list);
    v("bytes", bytes);
    v("map", map);
  }
};

TEST(JsonRecord, NullLeavesValuesButEmptiesWhatCanBeAbsent) {
  // Null leaves numbers, strings, booleans, times and records as they were, but clears optionals,
  // lists, bytes and maps.
  const Defaults d = DecodeOk<Defaults>(
      R"({"n":null,"s":null,"b":null,"t":null,"e":null,"opt":null,"list":null,"bytes":null,"map":null})");
  EXPECT_EQ(d.n, 7);
  EXPECT_EQ(d.s, "keep");
  EXPECT_TRUE(d.b);
  EXPECT_EQ(d.t, Time::FromUnix(1));
  EXPECT_EQ(d.e.host, "host");
  EXPECT_FALSE(d.opt.has_value());
  EXPECT_TRUE(d.list.empty());
  EXPECT_TRUE(d.bytes.empty());
  EXPECT_TRUE(d.map.empty());
  // A document that is null, or leaves every field out, decodes to the initial values.
  EXPECT_EQ(DecodeOk<Defaults>("null").s, "keep");
  // Leaving the key out is not the same as null: the list keeps its initial element here, but null
  // emptied it above.
  EXPECT_EQ(DecodeOk<Defaults>("{}").list, (std::vector<int>{1}));
}

// An empty optional marks text that must be refused. The value is spliced in as raw JSON, so
// strings, booleans and lists can be tried as well. A failed ASSERT leaves this helper only, and
// the calling test continues.
template <class T>
void ExpectIntegers(const std::vector<std::pair<std::string, std::optional<T>>>& cases) {
  for (const auto& [text, want] : cases) {
    Result<Box<T>> got = json::Decode<Box<T>>(R"({"v":)" + text + "}");
    if (want) {
      ASSERT_TRUE(got.has_value()) << text << ": " << got.error().Text();
      EXPECT_EQ(got->v, *want) << text;
    } else {
      EXPECT_FALSE(got.has_value()) << text;
    }
  }
}

TEST(JsonRecord, IntegersMustBeIntegralAndFit) {
  // Each type is tried at its limits and one step beyond; for int8_t, 127 and -128 fit, 128 and
  // -129 do not.
  ExpectIntegers<int8_t>({{"127", 127}, {"-128", -128}, {"128", {}}, {"-129", {}}, {"-0", 0}});
  ExpectIntegers<uint8_t>({{"255", 255}, {"256", {}}, {"-1", {}}});
  ExpectIntegers<int32_t>({{"2147483647", 2147483647}, {"2147483648", {}}});
  ExpectIntegers<uint32_t>({{"4294967295", 4294967295u}, {"4294967296", {}}});
  // Spelling counts, not just value: 1.0, 1e2 and 1E0 are whole numbers but are refused because
  // they have a fraction or an exponent.
  ExpectIntegers<int64_t>({{"-9223372036854775808", INT64_MIN},
                           {"9223372036854775807", INT64_MAX},
                           {"9223372036854775808", {}},
                           {"1.0", {}},
                           {"1.5", {}},
                           {"1e2", {}},
                           {"1E0", {}},
                           {"\"1\"", {}},
                           {"true", {}},
                           {"[]", {}}});
  // The largest value must come through exactly. A detour through double would round it to 2^64,
  // and a signed 64-bit integer could not hold it.
  ExpectIntegers<uint64_t>({{"18446744073709551615", UINT64_MAX}, {"18446744073709551616", {}}, {"-1", {}}});
}

// A float field keeps the sign of a zero as written, so that what a signer wrote comes
// back byte for byte; integers have only one zero.
TEST(JsonRecord, FloatFieldsKeepTheSignOfZero) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {R"({"v":-0})", R"({"v":-0})"},
      {R"({"v":-0.0})", R"({"v":-0})"},
      {R"({"v":-0e0})", R"({"v":-0})"},
      {R"({"v":0})", R"({"v":0})"},
  };
  for (const auto& c : cases) EXPECT_EQ(EncodeOk(DecodeOk<Box<double>>(c.in)), c.out) << c.in;
  // Which number is the -0 when there are several, after a string that looks like one.
  const auto numbers =
      DecodeOk<Box<std::vector<double>>>(R"({"x":"-0 \"-0","v":[0,-0,1e0, -0 ,-1,-0.5]})");
  ASSERT_EQ(numbers.v.size(), 6u);
  const bool want_negative[] = {false, true, false, true, true, true};
  // The sign bit is read directly because -0.0 == 0.0 is true, so an ordinary comparison could not
  // tell the two zeros apart.
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(std::signbit(numbers.v[i]), want_negative[i]) << i;
  EXPECT_EQ(EncodeOk(numbers), R"({"v":[0,-0,1,-0,-1,-0.5]})");
  EXPECT_EQ(DecodeOk<Box<int64_t>>(R"({"v":-0})").v, 0);
}

TEST(JsonRecord, TypeErrorsSayWhatAndWhere) {
  // Errors name the place by keys and indexes from the top, as in nodes[1].endpoints[0].port, and
  // quote a number as it was written. 65536 is one more than uint16 can hold. An empty want marks
  // the syntax error, for which only the start of the message is compared.
  struct Case {
    std::string in, want;
  } cases[] = {
      {R"({"version":1.0})", "json: cannot unmarshal number 1.0 into field version of type int32"},
      {R"({"version":"1"})", "json: cannot unmarshal string into field version of type int32"},
      {R"({"nodes":{}})", "json: cannot unmarshal object into field nodes of type array"},
      {R"({"nodes":[{},{"endpoints":[{"port":65536}]}]})",
       "json: cannot unmarshal number 65536 into field nodes[1].endpoints[0].port of type uint16"},
      {R"({"nodes":[{"node_id":5}]})", "json: cannot unmarshal number 5 into field nodes[0].node_id of type string"},
      {R"({"nodes":[{"latency_ms":"1"}]})",
       "json: cannot unmarshal string into field nodes[0].latency_ms of type float64"},
      {R"({"nodes":[{"spki_pin":"Zg"}]})", "json: field nodes[0].spki_pin: illegal base64 data at input byte 0"},
      {R"({"issued_at":"2025-02-29T00:00:00Z"})",
       "json: field issued_at: parsing time \"2025-02-29T00:00:00Z\": day out of range"},
      {R"({"issued_at":0})", "json: cannot unmarshal number 0 into field issued_at of type time (RFC 3339 string)"},
      {R"([])", "json: cannot unmarshal array into value of type object"},
      {R"({"version":)", ""},  // syntax: checked below
  };
  for (const auto& c : cases) {
    const std::string err = DecodeError<Catalog>(c.in);
    if (c.want.empty()) {
      EXPECT_EQ(err.rfind("json: parse error", 0), 0u) << err;
    } else {
      EXPECT_EQ(err, c.want);
    }
  }
}

TEST(JsonRecord, BoolsAndStringsAcceptOnlyTheirKind) {
  EXPECT_EQ(DecodeError<Box<bool>>(R"({"v":1})"), "json: cannot unmarshal number 1 into field v of type bool");
  EXPECT_EQ(DecodeError<Box<bool>>(R"({"v":"true"})"), "json: cannot unmarshal string into field v of type bool");
  EXPECT_EQ(DecodeError<Box<std::string>>(R"({"v":true})"),
            "json: cannot unmarshal bool into field v of type string");
  // A byte that is not valid UTF-8 does not fail the decode; it is replaced by U+FFFD, whose
  // encoding is ef bf bd.
  EXPECT_EQ(DecodeOk<Box<std::string>>("{\"v\":\"a\xff\"}").v, "a\xef\xbf\xbd");
}

TEST(JsonRecord, Base64Corners) {
  // Inputs are raw JSON values with their own quotes, so that a bare number can be tried too. The
  // \r\n here is a JSON escape: parsing turns it into a line break, which the base64 decoder then
  // skips.
  struct Case {
    std::string in;
    std::optional<std::string> want;
  } cases[] = {
      {R"("")", ""},
      {R"("Zg==")", "f"},
      {R"("Zm9v")", "foo"},
      {R"("Zm9v\r\nYg==\n")", "foob"},
      {R"("Zg")", {}},        // padding required
      {R"("Zm9v-A==")", {}},  // not the standard alphabet
      {R"("Zm 9v")", {}},
      {R"(1)", {}},
  };
  for (const auto& c : cases) {
    Result<Box<Bytes>> got = json::Decode<Box<Bytes>>(R"({"v":)" + c.in + "}");
    if (c.want) {
      ASSERT_TRUE(got.has_value()) << c.in << ": " << got.error().Text();
      EXPECT_EQ(AsText(got->v), *c.want);
    } else {
      EXPECT_FALSE(got.has_value()) << c.in;
    }
  }
  // The bits of fb ff split into 62, 63 and 60, the last padded with two zero bits, which gives +,
  // / and 8 and so covers both symbols of the standard alphabet.
  EXPECT_EQ(EncodeOk(Box<Bytes>{{0xfb, 0xff}}), R"({"v":"+/8="})");
  EXPECT_EQ(EncodeOk(Box<Bytes>{}), R"({"v":""})");
  EXPECT_EQ(EncodeOk(Box<std::optional<Bytes>>{}), R"({"v":null})");
}

TEST(JsonRecord, TimesKeepOffsetsAndRefuseFiveDigitYears) {
  // The offset survives the round trip, but trailing zeros of the fraction do not: .120 is written
  // as .12.
  const auto t = DecodeOk<Box<Time>>(R"({"v":"2030-01-01T03:00:00.120+03:00"})");
  EXPECT_EQ(t.v.OffsetSeconds(), 3 * 3600);
  EXPECT_EQ(EncodeOk(t), R"({"v":"2030-01-01T03:00:00.12+03:00"})");
  EXPECT_EQ(EncodeOk(DecodeOk<Box<Time>>(R"({"v":"2030-01-01T03:00:00-00:00"})")), R"({"v":"2030-01-01T03:00:00Z"})");

  // Time can hold the year 10000, but the text form has four digits for it, so encoding fails. The
  // message gains the field name while the cause stays reachable through Is.
  Result<std::string> bad = json::Encode(Box<Time>{Time::Date(10000, 1, 1, 0, 0, 0, 0)});
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().Text(), "json: field v: time: year outside of range [0,9999]");
  EXPECT_TRUE(Is(bad.error(), kErrYearOutOfRange));
}

TEST(JsonRecord, NonFiniteFloatsCannotBeEncoded) {
  // JSON has no notation for NaN or infinity, so encoding returns an error that names the field.
  Result<std::string> bad = json::Encode(Box<double>{std::nan("")});
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().Text(), "json: field v: unsupported value: NaN");
  EXPECT_EQ(json::Encode(Box<double>{-INFINITY}).error().Text(), "json: field v: unsupported value: -Inf");
}

// Marks every member with kOmitEmpty, so that each kind of value shows what counts as empty for
// it.
struct Mutation {
  std::string id;
  uint32_t metric = 0;
  double weight = 0;
  std::vector<std::string> dns;
  std::map<std::string, int> tags;
  Bytes key;
  std::optional<bool> was_enabled;
  std::optional<Endpoint> via;
  std::optional<std::vector<int>> maybe;
  template <class V>
  void JsonFields(V& v) {
    v("id", id, json::kOmitEmpty);
    v("metric", metric, json::kOmitEmpty);
    v("weight", weight, json::kOmitEmpty);
    v("dns", dns, json::kOmitEmpty);
    v("tags", tags, json::kOmitEmpty);
    v("key", key, json::kOmitEmpty);
    v("was_enabled", was_enabled, json::kOmitEmpty);
    v("via", via, json::kOmitEmpty);
    v("maybe", maybe, json::kOmitEmpty);
  }
};

TEST(JsonRecord, OmitEmpty) {
  // Negative zero counts as empty, and so does an optional list that is set but has no elements.
  // An optional boolean or record that is set is written even when it holds false or default
  // members, since its presence carries meaning.
  struct Case {
    void (*set)(Mutation&);
    std::string want;
  } cases[] = {
      {[](Mutation&) {}, "{}"},
      {[](Mutation& m) { m.weight = -0.0; }, "{}"},
      {[](Mutation& m) { m.maybe.emplace(); }, "{}"},
      {[](Mutation& m) { m.id = "x"; }, R"({"id":"x"})"},
      {[](Mutation& m) { m.metric = 1; }, R"({"metric":1})"},
      {[](Mutation& m) { m.weight = 0.25; }, R"({"weight":0.25})"},
      {[](Mutation& m) { m.dns = {"1.1.1.1"}; }, R"({"dns":["1.1.1.1"]})"},
      {[](Mutation& m) { m.tags = {{"a", 0}}; }, R"({"tags":{"a":0}})"},
      {[](Mutation& m) { m.key = {1}; }, R"({"key":"AQ=="})"},
      {[](Mutation& m) { m.was_enabled = false; }, R"({"was_enabled":false})"},
      {[](Mutation& m) { m.via.emplace(); }, R"({"via":{"host":"","port":0}})"},
      {[](Mutation& m) { m.maybe = std::vector<int>{0}; }, R"({"maybe":[0]})"},
  };
  for (const auto& c : cases) {
    // A fresh record for each case keeps one case's change out of the next.
    Mutation m;
    c.set(m);
    EXPECT_EQ(EncodeOk(m), c.want);
  }
}

TEST(JsonRecord, AbsentAgainstEmptyLists) {
  struct Case {
    std::string in;
    std::optional<size_t> size;
    std::string out;
  } cases[] = {
      {R"({})", {}, R"({"v":null})"},
      {R"({"v":null})", {}, R"({"v":null})"},
      {R"({"v":[]})", 0, R"({"v":[]})"},
      {R"({"v":[1,2]})", 2, R"({"v":[1,2]})"},
  };
  for (const auto& c : cases) {
    const auto got = DecodeOk<Box<std::optional<std::vector<int>>>>(c.in);
    EXPECT_EQ(got.v.has_value(), c.size.has_value()) << c.in;
    // The sizes are compared only when both sides have one; a difference in presence has already
    // been reported by the line above.
    if (got.v && c.size) {
      EXPECT_EQ(got.v->size(), *c.size);
    }
    EXPECT_EQ(EncodeOk(got), c.out);
  }
  // A plain vector has no absent state, so without kOmitEmpty it is written as [] and never as
  // null.
  EXPECT_EQ(EncodeOk(Box<std::vector<int>>{}), R"({"v":[]})");
}

TEST(JsonRecord, OptionalRecordsAndBooleans) {
  EXPECT_EQ(EncodeOk(Box<std::optional<Endpoint>>{}), R"({"v":null})");
  const auto e = DecodeOk<Box<std::optional<Endpoint>>>(R"({"v":{"host":"h"}})");
  ASSERT_TRUE(e.v.has_value());
  EXPECT_EQ(e.v->host, "h");
  EXPECT_FALSE(DecodeOk<Box<std::optional<Endpoint>>>(R"({"v":null})").v.has_value());
  const auto b = DecodeOk<Box<std::optional<bool>>>(R"({"v":false})");
  // Checked before the dereference below, and a point in itself: an explicit false sets the
  // optional, unlike null.
  ASSERT_TRUE(b.v.has_value());
  EXPECT_FALSE(*b.v);
}

TEST(JsonRecord, MapsWriteSortedKeys) {
  // Keys are ordered by their raw bytes: 3c for the angle bracket, 42 for B, 61 for a, 62 for b,
  // c3 for é. Sorting the escaped text instead would put the bracket after B, because a backslash
  // is 5c.
  const std::map<std::string, std::string> m{{"b", "1"}, {"a", "2"}, {"B", "3"}, {"\xc3\xa9", "4"}, {"<", "5"}};
  EXPECT_EQ(EncodeOk(m), R"({"\u003c":"5","B":"3","a":"2","b":"1","é":"4"})");
  // Map keys are data and keep their case, unlike the keys of record members, so B and b stay
  // separate and only the repeated b is overwritten.
  const auto back = DecodeOk<std::map<std::string, std::string>>(R"({"b":"x","B":"y","b":"z"})");
  EXPECT_EQ(back, (std::map<std::string, std::string>{{"B", "y"}, {"b", "z"}}));
  EXPECT_EQ(EncodeOk(std::map<std::string, int>{}), "{}");
}

TEST(JsonRecord, IndentedForm) {
  Mutation m;
  m.id = "tun-dns";
  m.dns = {"10.0.0.1", "10.0.0.2"};
  m.was_enabled = true;
  Result<std::string> text = json::EncodeIndent(m);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text,
            "{\n"
            "  \"id\": \"tun-dns\",\n"
            "  \"dns\": [\n"
            "    \"10.0.0.1\",\n"
            "    \"10.0.0.2\"\n"
            "  ],\n"
            "  \"was_enabled\": true\n"
            "}");
  // An empty list stays on one line even in the indented form.
  EXPECT_EQ(json::EncodeIndent(Box<std::vector<int>>{}).value(), "{\n  \"v\": []\n}");
  EXPECT_FALSE(json::EncodeIndent(Box<double>{NAN}).has_value());
}

struct Envelope {
  int64_t v = 0;
  std::string type;
  std::string id;
  template <class V>
  void JsonFields(V& f) {
    f("v", v);
    f("type", type);
    f("id", id, json::kOmitEmpty);
  }
};

// Starts with the same three members as Envelope, so one document can be decoded as either. The
// json::Value member takes whatever JSON is found under its key.
struct Hello {
  int64_t v = 0;
  std::string type;
  std::string id;
  std::map<std::string, std::string> keys;
  json::Value extra;
  template <class V>
  void JsonFields(V& f) {
    f("v", v);
    f("type", type);
    f("id", id, json::kOmitEmpty);
    f("keys", keys);
    f("extra", extra, json::kOmitEmpty);
  }
};

// A record can begin with another record's members by calling its JsonFields.
struct Ticket {
  Envelope env;
  std::string request_id;
  template <class V>
  void JsonFields(V& f) {
    env.JsonFields(f);
    f("request_id", request_id);
  }
};

TEST(JsonRecord, EmbeddedRecordMembersAreInline) {
  const Ticket t = DecodeOk<Ticket>(R"({"type":"access_ticket","request_id":"r1","V":1,"id":"x"})");
  EXPECT_EQ(t.env.type, "access_ticket");
  EXPECT_EQ(t.env.v, 1);
  EXPECT_EQ(t.request_id, "r1");
  // The output follows the order of the visits, with the envelope's members first, whatever order
  // the input had.
  EXPECT_EQ(EncodeOk(t), R"({"v":1,"type":"access_ticket","id":"x","request_id":"r1"})");
}

TEST(JsonRecord, PeekThenDecodeTheSameDocument) {
  // The document is parsed once and then looked at in stages: first the type alone, then the
  // envelope, then the full record. Find also ignores case, since "type" finds "TYPE".
  Result<json::Value> doc = json::Parse(R"({"TYPE":"hello","v":1,"keys":{"k1":"AAAA"},"extra":[1,{"x":null}]})");
  ASSERT_TRUE(doc.has_value());
  ASSERT_NE(doc->Find("type"), nullptr);
  EXPECT_EQ(doc->Find("type")->AsString(), "hello");
  // Envelope has no keys or extra member; such unknown members are ignored and do not make the
  // decode fail.
  const Result<Envelope> env = json::DecodeValue<Envelope>(*doc);
  ASSERT_TRUE(env.has_value());
  EXPECT_EQ(env->type, "hello");
  const Result<Hello> hello = json::DecodeValue<Hello>(*doc);
  ASSERT_TRUE(hello.has_value());
  EXPECT_EQ(hello->keys.at("k1"), "AAAA");
  EXPECT_EQ(EncodeOk(*hello), R"({"v":1,"type":"hello","keys":{"k1":"AAAA"},"extra":[1,{"x":null}]})");
  // A default json::Value counts as empty and is left out along with id, but keys lacks kOmitEmpty
  // and so appears as {}.
  EXPECT_EQ(EncodeOk(Hello{}), R"({"v":0,"type":"","keys":{}})");
  // The fallback to an empty Value avoids dereferencing a null pointer if the key were not found.
  EXPECT_EQ(json::DecodeValue<int>(doc->Find("v") ? *doc->Find("v") : json::Value()).value(), 1);
}

TEST(JsonRecord, TopLevelListsAndScalars) {
  EXPECT_EQ(DecodeOk<std::vector<Endpoint>>(R"([{"host":"a"},{"port":2}])")[1].port, 2);
  EXPECT_EQ(EncodeOk(std::vector<std::string>{"a<"}), R"(["a\u003c"])");
  // At the top level there is no key to begin with, so the place is just the index; inside a map,
  // as below, the key comes first, giving k[1].
  EXPECT_EQ(DecodeError<std::vector<int>>("[1,\"x\"]"), "json: cannot unmarshal string into field [1] of type int32");
  using ListMap = std::map<std::string, std::vector<int>>;
  EXPECT_EQ(DecodeError<ListMap>(R"({"k":[1,true]})"),
            "json: cannot unmarshal bool into field k[1] of type int32");
}

}  // namespace
}  // namespace brisdal
