// The control channel's status: it carries the ticket request the service waits on, for
// a user interface that missed the need_access_ticket line (a full queue, a reconnect).
#include "service/manager_adapter.h"

#include <gtest/gtest.h>

#include "base/json.h"

namespace brisdal::service {
namespace {

TEST(ManagerAdapter, AStatusCarriesTheTicketRequestWhileItIsPending) {
  auto mgr = engine::NewManager(engine::ManagerOptions{});
  PendingTicket pending;
  ManagerAdapter adapter(*mgr, pending);
  EXPECT_FALSE(adapter.StatusSnapshot("", "").TicketRequest);

  pending.Set({.RequestID = "r1", .DesiredLocationID = "de-fra", .Reason = "session_lost_failover"});
  const ipc::StatusSnapshot snap = adapter.StatusSnapshot("", "");
  ASSERT_TRUE(snap.TicketRequest);
  const std::string line = json::Encode(snap).value();
  EXPECT_NE(line.find(R"("ticket_request":{"request_id":"r1","location_id":"de-fra",)"
                      R"("reason":"session_lost_failover"})"),
            std::string::npos)
      << line;

  pending.Clear("r0");  // an older request's end leaves the newer one
  EXPECT_TRUE(adapter.StatusSnapshot("", "").TicketRequest);
  pending.Clear("r1");
  EXPECT_FALSE(adapter.StatusSnapshot("", "").TicketRequest);
}

}  // namespace
}  // namespace brisdal::service
