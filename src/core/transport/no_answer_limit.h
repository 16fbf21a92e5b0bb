// How long a path to the node may stay unanswered before a connection over it is given
// up: the default of the session's liveness bound, the QUIC client's idle timeout and
// the TCP user timeout of both ends' TLS sockets. One value, so that a dead node or a
// cut path ends the session at about the same moment whichever layer notices first.
#pragma once

#include <chrono>

namespace brisdal::transport {

inline constexpr std::chrono::seconds kNoAnswerLimit{10};

}  // namespace brisdal::transport
