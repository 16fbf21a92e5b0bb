// The keepalive loop of a committed connection: a PING after every jittered delay, so
// that the carrier and the node's state stay warm and a broken carrier shows up as a
// failed send. PONGs are not awaited.
//
// Logs under the component "KEEPALIVE" through the process-wide event log: "send" for
// every PING (field seq), "sent_ok" for sequences 1 to 3 and every tenth, "failure"
// (WARN, "seq=%d err=%v") when a PING cannot be sent, and "stop" when the delay cannot
// be had (the error's text) or ctx ends ("context done").
//
// Returns the error that ended it: ctx's error, the send error, or KeepaliveDelay's
// ("keepalive disabled", a random source error). It runs until then.
// Thread-safety: one loop per session, on its own task; the session's send path is
// shared with the pumps and the read loop.
#pragma once

#include "base/context.h"
#include "base/error.h"
#include "core/session/session.h"

namespace brisdal::engine {

Error runKeepaliveLogged(const Context& ctx, session::Session& s);

}  // namespace brisdal::engine
