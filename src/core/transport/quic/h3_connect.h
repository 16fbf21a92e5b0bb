// The CONNECT exchange on the request stream, for each role: the client's request for
// an authority and its reading of the node's answer, and the node's answer to what a
// client asked. Only a classic CONNECT (":method" CONNECT with an ":authority", no
// ":path" or ":protocol") is accepted; anything else is answered 400.
//
// Errors: DecodeHeaders' and EncodeHeaders' (h3_headers.h); ParseStatus' for an
// answer whose ":status" is not three digits. Thread-safety: pure functions.
#pragma once

#include <cstdint>
#include <string>

#include "base/bytes.h"
#include "base/error.h"
#include "core/transport/quic/h3_headers.h"

namespace brisdal::transport::quic {

// The client's request header fields.
HeaderFields ConnectRequest(const std::string& authority);

// The status the node answers request with: accept_status (its choice for a CONNECT it
// takes) or 400.
int ConnectAnswerStatus(const HeaderFields& request, int accept_status);

// Client: the HEADERS frame of its CONNECT to authority on stream_id.
Result<Bytes> ConnectRequestFrame(int64_t stream_id, const std::string& authority);

// Client: the status of the node's answer, from the answer's header block.
Result<int> ReadConnectAnswer(int64_t stream_id, ByteView block);

struct ConnectAnswer {
  int Status = 0;
  Bytes Frame;  // the HEADERS frame carrying it
};

// Node: its answer to the header block of a client's request on stream_id.
Result<ConnectAnswer> AnswerConnect(int64_t stream_id, ByteView block, int accept_status);

}  // namespace brisdal::transport::quic
