// The arithmetic of the largest datagram the QUIC path takes; one that does not fit
// fails with transport::DatagramTooLargeError (core/transport/datagram_too_large.h).
//
// MaxDatagramPayloadSize is the largest QUIC DATAGRAM frame payload that fits one
// packet on the current path and within the peer's limit: the HTTP/3 quarter stream
// ID prefix (1 byte for the CONNECT stream) and the message share it, as the tunnel
// MTU arithmetic expects. The value changes while connected (path MTU discovery), so
// it is computed afresh for every datagram.
//
// Thread-safety: immutable values and pure functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/transport/datagram_too_large.h"

namespace brisdal::transport::quic {

// The most an HTTP/3 datagram puts in front of its message: the quarter stream ID as a
// variable-length integer (1 byte for the CONNECT stream, 8 at most).
inline constexpr size_t kMaxDatagramPrefix = 8;

// The largest DATAGRAM payload for a path whose packets may carry max_udp_payload
// bytes, a destination connection ID of dcid_len bytes and a peer limit of
// peer_max_frame (the whole frame: type, length and payload).
size_t MaxDatagramPayload(size_t max_udp_payload, size_t dcid_len, uint64_t peer_max_frame);

}  // namespace brisdal::transport::quic
