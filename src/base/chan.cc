/*
 * Defines the single closed-channel error that all Chan element types share.
 */
#include "base/chan.h"

namespace brisdal {

const Error kChanClosed = Error::New("channel closed");

}  // namespace brisdal
