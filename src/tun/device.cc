/*
 * Defines the error values that adapter implementations return and their callers compare against.
 */
#include "tun/device.h"

namespace brisdal::tun {

const Error kErrWintunNotLinked =
    Error::New("wintun production adapter is not linked in protocol core");
const Error kClosedPipe = Error::New("io: read/write on closed pipe");
const Error kEOF = Error::New("EOF");

}  // namespace brisdal::tun
