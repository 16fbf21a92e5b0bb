/*
 * Encodes and decodes the two handshake messages, which share their leading version and key and
 * their trailing padding. Encoding gathers the fixed fields in a stack array, and encodeHandshake
 * checks the sizes and appends the padding. Decoding first has decodeHandshakePadding validate the
 * whole length, and only then reads the fixed fields, because those reads check no bounds.
 */
#include "core/packet/handshake.h"

#include <algorithm>

#include "base/big_endian.h"
#include "core/packet/errors.h"

namespace brisdal::packet {
namespace {

constexpr size_t kPaddingLengthSize = 2;
constexpr size_t kMaxHandshakePadding = 65535;

// Both messages end in the same way: padding length, padding. fields holds everything
// before that, already encoded.
Result<Bytes> encodeHandshake(ByteView fields, ByteView padding) {
  // The two limits give different errors: 65535 bytes of padding pass here and fail on the total
  // size below.
  if (padding.size() > kMaxHandshakePadding) return Fail(kInvalidPaddingLength);
  const size_t size = fields.size() + kPaddingLengthSize + padding.size();
  if (size > kMaxHandshakeSize) return Fail(kFrameExceedsMaximumSize);
  Bytes msg(size);
  std::copy(fields.begin(), fields.end(), msg.begin());
  PutBigEndian(&msg[fields.size()], static_cast<uint16_t>(padding.size()));
  std::copy(padding.begin(), padding.end(), msg.begin() + fields.size() + kPaddingLengthSize);
  return msg;
}

// The padding of a message whose fixed fields take fixed_size bytes.
Result<ByteView> decodeHandshakePadding(ByteView msg, size_t fixed_size) {
  if (msg.size() < fixed_size) return Fail(kFrameTooShort);
  if (msg.size() > kMaxHandshakeSize) return Fail(kFrameExceedsMaximumSize);
  if (msg.size() == fixed_size) return ByteView();
  // A 35-byte init message, for example, has 34 fixed bytes and only half a length field.
  if (msg.size() < fixed_size + kPaddingLengthSize) return Fail(kFrameTooShort);
  const auto padding_length = GetBigEndian<uint16_t>(&msg[fixed_size]);
  // The match must be exact, so trailing bytes are refused as well as missing ones. A 50-byte init
  // message must declare 50 - 34 - 2 = 14 bytes of padding.
  if (msg.size() != fixed_size + kPaddingLengthSize + padding_length) {
    return Fail(kInvalidPaddingLength);
  }
  return msg.subspan(fixed_size + kPaddingLengthSize);
}

// Version and public key, the first 34 bytes of both messages.
constexpr size_t kKeyFieldsSize = 2 + kPublicKeySize;

// out must have room for 34 bytes: the version in bytes 0-1, the key in bytes 2-33.
void putKeyFields(uint8_t* out, uint16_t version, const PublicKeyBytes& key) {
  PutBigEndian(out, version);
  std::copy(key.begin(), key.end(), out + 2);
}

// Serves both message types through their common field names. msg must hold at least 34 bytes,
// which the callers ensure by running decodeHandshakePadding first.
template <class Message>
void getKeyFields(ByteView msg, Message& out) {
  out.Version = GetBigEndian<uint16_t>(&msg[0]);
  std::copy_n(&msg[2], kPublicKeySize, out.PublicKey.begin());
}

}  // namespace

Result<Bytes> EncodeHandshakeInit(const HandshakeInit& msg) {
  std::array<uint8_t, kKeyFieldsSize> fields;
  putKeyFields(fields.data(), msg.Version, msg.PublicKey);
  return encodeHandshake(fields, msg.Padding);
}

Result<Bytes> EncodeHandshakeResp(const HandshakeResp& msg) {
  std::array<uint8_t, kKeyFieldsSize + 4> fields;
  putKeyFields(fields.data(), msg.Version, msg.PublicKey);
  // The epoch takes bytes 34-37, so encodeHandshake places the padding length at offset 38.
  PutBigEndian(&fields[kKeyFieldsSize], msg.Epoch);
  return encodeHandshake(fields, msg.Padding);
}

Result<HandshakeInit> DecodeHandshakeInit(ByteView msg) {
  auto padding = decodeHandshakePadding(msg, kKeyFieldsSize);
  if (!padding) return Fail(padding.error());
  HandshakeInit out;
  getKeyFields(msg, out);
  out.Padding = *padding;
  return out;
}

Result<HandshakeResp> DecodeHandshakeResp(ByteView msg) {
  // Counting the epoch as a fixed field (34 + 4 = 38 bytes) is what keeps the epoch read below
  // within the message.
  auto padding = decodeHandshakePadding(msg, kKeyFieldsSize + 4);
  if (!padding) return Fail(padding.error());
  HandshakeResp out;
  getKeyFields(msg, out);
  out.Epoch = GetBigEndian<uint32_t>(&msg[kKeyFieldsSize]);
  out.Padding = *padding;
  return out;
}

}  // namespace brisdal::packet
