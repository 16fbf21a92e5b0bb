#include "core/transport/quic/handshake_table.h"

namespace brisdal::transport::quic {

HandshakeTable::Admission HandshakeTable::Admit(const SocketAddress& from) {
  const SourceLimit::Admission admission = limit_.Admit(SourceOf(from.Host()));
  if (!admission.Admitted) return {};
  Admission out{true, admission.Client, nullptr};
  if (admission.Evicted) {
    if (const auto it = by_slot_.find(*admission.Evicted); it != by_slot_.end()) {
      out.Evicted = it->second;
      slot_of_.erase(it->second);
      by_slot_.erase(it);
    }
  }
  return out;
}

void HandshakeTable::Bind(SourceLimit::ID slot, Connection* conn) {
  by_slot_.emplace(slot, conn);
  slot_of_.emplace(conn, slot);
}

bool HandshakeTable::Done(Connection* conn) {
  const auto it = slot_of_.find(conn);
  if (it == slot_of_.end()) return false;
  limit_.Remove(it->second);
  by_slot_.erase(it->second);
  slot_of_.erase(it);
  return true;
}

}  // namespace brisdal::transport::quic
