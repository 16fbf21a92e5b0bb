/*
 * Frames ciphertext behind a 16-byte big-endian header and cuts the first such record off a
 * buffer. EncodeWireRecord takes its header and size check from EncodeWireHeader, and
 * DecodeWireRecord returns views, so the caller's buffer must outlive them.
 */
#include "core/packet/wire_record.h"

#include <array>

#include "base/errorf.h"
#include "base/big_endian.h"
#include "core/packet/errors.h"

namespace brisdal::packet {

Error EncodeWireHeader(std::span<uint8_t, kWireHeaderSize> out, uint32_t epoch, uint64_t sequence,
                       size_t ciphertext_size) {
  // The largest ciphertext that passes is 65524 bytes: with the header it makes 65540.
  if (ciphertext_size + kWireHeaderSize > kMaxWireRecordSize) return kFrameExceedsMaximumSize;
  PutBigEndian(&out[0], static_cast<uint32_t>(ciphertext_size + kMinWireLength));
  PutBigEndian(&out[4], epoch);
  PutBigEndian(&out[8], sequence);
  return Error();
}

Result<Bytes> EncodeWireRecord(uint32_t epoch, uint64_t sequence, ByteView ciphertext) {
  std::array<uint8_t, kWireHeaderSize> header;
  if (Error err = EncodeWireHeader(header, epoch, sequence, ciphertext.size())) return Fail(err);
  Bytes record;
  record.reserve(kWireHeaderSize + ciphertext.size());
  record.insert(record.end(), header.begin(), header.end());
  record.insert(record.end(), ciphertext.begin(), ciphertext.end());
  return record;
}

Result<WireRecord> DecodeWireRecord(ByteView buffer) {
  if (buffer.size() < 4) return Fail(kFrameTooShort);
  const auto length = GetBigEndian<uint32_t>(&buffer[0]);
  if (length > kMaxWireLength) return Fail(Errorf("%w: %d", kFrameExceedsMaximumSize, length));
  // A length of at least 12 keeps the header reads in bounds and the subtraction below from
  // wrapping. With length 112 the ciphertext is bytes 16 to 115 and Rest starts at 116.
  if (length < kMinWireLength || buffer.size() < size_t{length} + 4) return Fail(kFrameTooShort);
  return WireRecord{
      .Epoch = GetBigEndian<uint32_t>(&buffer[4]),
      .Sequence = GetBigEndian<uint64_t>(&buffer[8]),
      .Ciphertext = buffer.subspan(kWireHeaderSize, length - kMinWireLength),
      .Rest = buffer.subspan(size_t{length} + 4),
  };
}

}  // namespace brisdal::packet
