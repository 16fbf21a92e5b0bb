// The wire record: the unit of everything a session sends after its handshake.
//
//   length (4) | epoch (4) | sequence (8) | ciphertext (length - 12)
//
// Length counts the bytes after itself and lies between 12 and 65536. Epoch and
// sequence travel in clear; they are the nonce and the associated data of the record
// protection (core/keys/aead.h). Records are self-delimiting, so a stream buffer may
// hold several; DecodeWireRecord cuts the first one off.
//
// Errors: kFrameTooShort (also for an incomplete record: on a stream, wait for more
// bytes) and kFrameExceedsMaximumSize (core/packet/errors.h).
// Thread-safety: pure functions. Decoded fields point into the input buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "base/bytes.h"
#include "base/error.h"
#include "core/packet/inner_frame.h"

namespace brisdal::packet {

inline constexpr size_t kWireHeaderSize = 16;  // length, epoch, sequence
inline constexpr size_t kMinWireLength = 12;
inline constexpr size_t kMaxWireLength = 65536;
inline constexpr size_t kMaxWireRecordSize = kMaxWireLength + 4;
// What a record adds to its payload before padding: wire header, inner frame header
// and the 16-byte authentication tag.
inline constexpr size_t kRecordOverhead = kWireHeaderSize + kInnerHeaderSize + 16;

struct WireRecord {
  uint32_t Epoch;
  uint64_t Sequence;
  ByteView Ciphertext;  // into the buffer
  ByteView Rest;        // the buffer after this record
};

// kFrameExceedsMaximumSize when the record would be larger than kMaxWireRecordSize.
Result<Bytes> EncodeWireRecord(uint32_t epoch, uint64_t sequence, ByteView ciphertext);

// Writes the 16-byte header of a record whose ciphertext is ciphertext_size bytes, for
// building a whole record in one buffer; the same size check as EncodeWireRecord.
Error EncodeWireHeader(std::span<uint8_t, kWireHeaderSize> out, uint32_t epoch, uint64_t sequence,
                       size_t ciphertext_size);

// Checks, in order: fewer than 4 bytes (kFrameTooShort); length above 65536
// (kFrameExceedsMaximumSize wrapped as "%w: %d" with the length); length below 12 or
// record incomplete (kFrameTooShort).
Result<WireRecord> DecodeWireRecord(ByteView buffer);

}  // namespace brisdal::packet
