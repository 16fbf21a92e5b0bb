/*
 * Converts bytes to hex or Base64 text and back, keeping no state between calls. The encoders
 * accept any bytes and have no error to report, while the decoders map characters back through
 * lookups that give -1 outside their alphabet and stop at the first fault. A failed decode returns
 * only the error, not the bytes decoded so far.
 */
#include "base/encoding.h"

#include "base/errorf.h"

namespace brisdal {
namespace {

constexpr char kHex[] = "0123456789abcdef";
constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

Error IllegalBase64(size_t offset) { return Errorf("illegal base64 data at input byte %d", offset); }

}  // namespace

std::string HexEncode(ByteView data) {
  std::string out;
  out.reserve(data.size() * 2);
  for (uint8_t b : data) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

Result<Bytes> HexDecode(std::string_view text) {
  // Refusing an odd length first keeps the index 2 * i + 1 inside the text. Empty text passes and
  // decodes to no bytes.
  if (text.size() % 2) return Fail(Error::New("invalid hex"));
  Bytes out(text.size() / 2);
  for (size_t i = 0; i < out.size(); ++i) {
    const int hi = HexValue(text[2 * i]);
    const int lo = HexValue(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return Fail(Error::New("invalid hex"));
    out[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  return out;
}

std::string Base64Encode(ByteView data) {
  std::string out;
  out.reserve((data.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    const uint32_t v = data[i] << 16 | data[i + 1] << 8 | data[i + 2];
    out += kBase64[v >> 18];
    out += kBase64[(v >> 12) & 63];
    out += kBase64[(v >> 6) & 63];
    out += kBase64[v & 63];
  }
  const size_t rest = data.size() - i;
  if (rest > 0) {
    // One or two bytes are left, and the absent ones count as zero bits. A single 0x4D gives v =
    // 0x4D0000, whose top two groups are 19 and 16, so the output is "TQ==".
    const uint32_t v = data[i] << 16 | (rest == 2 ? data[i + 1] << 8 : 0);
    out += kBase64[v >> 18];
    out += kBase64[(v >> 12) & 63];
    out += rest == 2 ? kBase64[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

Result<Bytes> Base64Decode(std::string_view text) {
  // Collect the significant characters with their offsets in the input.
  std::string chars;
  // Errors name positions in the text as given, so skipped line breaks must still count.
  std::vector<size_t> offsets;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' || text[i] == '\n') continue;
    chars += text[i];
    offsets.push_back(i);
  }
  Bytes out;
  out.reserve(chars.size() / 4 * 3);
  for (size_t q = 0; q < chars.size(); q += 4) {
    if (q + 4 > chars.size()) return Fail(IllegalBase64(offsets[q]));
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = chars[q + k];
      // Padding is accepted only in the last two places of the final group. No other character may
      // follow it there, so "TQ=A" fails at offset 3.
      if (c == '=' && k >= 2 && q + 4 == chars.size()) {
        v[k] = 0;
        ++pad;
        continue;
      }
      v[k] = Base64Value(c);
      if (v[k] < 0 || pad > 0) return Fail(IllegalBase64(offsets[q + k]));
    }
    if (pad == 1 && chars[q + 2] == '=') return Fail(IllegalBase64(offsets[q + 2]));
    const uint32_t w = v[0] << 18 | v[1] << 12 | v[2] << 6 | v[3];
    // Strict decoding: the bits past the last full byte must be zero.
    if ((pad == 1 && (w & 0xFF) != 0) || (pad == 2 && (w & 0xFFFF) != 0)) {
      // The offset is that of the last character before the padding: "TR==" gives w = 0x4D1000,
      // whose low 16 bits are not zero, and fails at offset 1.
      return Fail(IllegalBase64(offsets[q + 3 - pad]));
    }
    out.push_back(static_cast<uint8_t>(w >> 16));
    if (pad < 2) out.push_back(static_cast<uint8_t>(w >> 8));
    if (pad < 1) out.push_back(static_cast<uint8_t>(w));
  }
  return out;
}

}  // namespace brisdal
