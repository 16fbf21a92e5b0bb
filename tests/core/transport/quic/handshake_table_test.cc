#include "core/transport/quic/handshake_table.h"

#include <gtest/gtest.h>

namespace brisdal::transport::quic {
namespace {

SocketAddress from(const char* address) {
  return ParseListenAddress(address, SocketKind::kDatagram).value();
}

// The table never looks at a connection: addresses stand in for them.
Connection* conn(uintptr_t n) { return reinterpret_cast<Connection*>(n); }

// An evicted connection is handed back to be closed and has left the table, so its
// end reports nothing more; a source at its share is refused.
TEST(HandshakeTableTest, EvictsTheOldestAndRefusesASourceAtItsShare) {
  HandshakeTable table({.MaxHandshaking = 2, .MaxHandshakingPerSource = 1});
  const auto a = table.Admit(from("10.0.0.1:1000"));
  ASSERT_TRUE(a.Admitted);
  table.Bind(a.Slot, conn(1));
  EXPECT_FALSE(table.Admit(from("10.0.0.1:2000")).Admitted);
  const auto b = table.Admit(from("10.0.0.2:1000"));
  ASSERT_TRUE(b.Admitted);
  table.Bind(b.Slot, conn(2));

  const auto c = table.Admit(from("10.0.0.3:1000"));
  ASSERT_TRUE(c.Admitted);
  EXPECT_EQ(c.Evicted, conn(1));
  table.Bind(c.Slot, conn(3));
  EXPECT_FALSE(table.Done(conn(1)));
  EXPECT_TRUE(table.Done(conn(2)));
  EXPECT_FALSE(table.Done(conn(2)));
  EXPECT_EQ(table.Size(), 1u);

  // A connection that could not be made gives its place back.
  const auto d = table.Admit(from("10.0.0.4:1000"));
  ASSERT_TRUE(d.Admitted);
  table.Cancel(d.Slot);
  EXPECT_EQ(table.Size(), 1u);
  EXPECT_TRUE(table.Admit(from("10.0.0.1:3000")).Admitted);
}

}  // namespace
}  // namespace brisdal::transport::quic
