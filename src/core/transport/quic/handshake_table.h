// The server endpoint's connections that are not yet known: from the first Initial
// until the CONNECT is answered (the QUIC handshake and the HTTP/3 request), within the
// listener's limits: MaxHandshakingPerSource from one source, MaxHandshaking in all,
// the oldest evicted to make room (source_limit.h).
//
// Admit before making a connection, Bind it once made (Cancel when it could not be);
// Done when its CONNECT is accepted or it goes, whichever comes first (again is
// harmless). An evicted connection leaves the table at once: the endpoint closes it.
//
// Thread-safety: none; used under the endpoint's lock. Ownership: holds no connection,
// only their addresses.
#pragma once

#include <map>

#include "core/transport/listen_limits.h"
#include "core/transport/socket_addr.h"
#include "core/transport/source_limit.h"

namespace brisdal::transport::quic {

class Connection;

class HandshakeTable {
 public:
  struct Admission {
    bool Admitted = false;
    SourceLimit::ID Slot = 0;
    Connection* Evicted = nullptr;  // to be closed by the caller
  };

  explicit HandshakeTable(const ListenLimits& limits)
      : limit_(limits.MaxHandshakingPerSource, limits.MaxHandshaking) {}

  Admission Admit(const SocketAddress& from);
  void Bind(SourceLimit::ID slot, Connection* conn);
  void Cancel(SourceLimit::ID slot) { limit_.Remove(slot); }
  // True when conn was in the table.
  bool Done(Connection* conn);

  size_t Size() const { return limit_.Size(); }

 private:
  SourceLimit limit_;
  std::map<SourceLimit::ID, Connection*> by_slot_;
  std::map<Connection*, SourceLimit::ID> slot_of_;
};

}  // namespace brisdal::transport::quic
