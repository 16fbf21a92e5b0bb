// The CONNECT exchange on the request stream, for each role: the client's request for
// an authority, and the node's answer to what a client asked. Only a classic CONNECT
// (":method" CONNECT with an ":authority", no ":path" or ":protocol") is accepted;
// anything else is answered 400. The client reads the answer's ":status" with
// ParseStatus (h3_headers.h).
// Thread-safety: pure functions.
#pragma once

#include <string>

#include "core/transport/quic/h3_headers.h"

namespace brisdal::transport::quic {

// The client's request header fields.
HeaderFields ConnectRequest(const std::string& authority);

// The status the node answers request with: accept_status (its choice for a CONNECT it
// takes) or 400.
int ConnectAnswerStatus(const HeaderFields& request, int accept_status);

}  // namespace brisdal::transport::quic
