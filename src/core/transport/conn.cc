/*
 * Defines the error values that connections share for timeouts, closure and stream end.
 */
#include "core/transport/conn.h"

namespace brisdal::transport {

const Error kTimeout = Error::New("i/o timeout");
const Error kConnClosed = Error::New("use of closed network connection");
const Error kEOF = Error::New("EOF");

}  // namespace brisdal::transport
