// The node's "drop_datagrams" misbehaviour: a connection whose datagrams vanish both
// ways while its stream carries on, the way a sick node that still answers on its
// CONNECT stream looks to a client. Every datagram read is discarded, every datagram
// written is dropped; everything else is the connection's own.
//
// Errors and thread-safety: those of the wrapped connection. Ownership: shares it.
#pragma once

#include <memory>

#include "core/transport/conn.h"

namespace brisdal::node {

// conn itself when it carries no datagrams.
std::shared_ptr<transport::Conn> WithDatagramsDropped(std::shared_ptr<transport::Conn> conn);

}  // namespace brisdal::node
