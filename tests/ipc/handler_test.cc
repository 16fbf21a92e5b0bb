/*
 * Drives the request handler over a real Unix socket with a fake manager behind it, and compares
 * whole reply lines wherever their text is fixed. Each test gets its own server from the fixture,
 * reads away the opening snapshot of its connection, then sends requests and reads what comes
 * back. Requests end up in the fake manager, the ticket broker, the log ring or the client
 * registry, and several tests also look at those directly. Reads block, so the absence of a line
 * is shown by sending a status request and checking that its reply comes next.
 */
#include "ipc/handler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "base/errorf.h"
#include "diag/log.h"
#include "ipc/control_server.h"
#include "ipc/fake_manager.h"
#include "ipc/log_lines.h"

namespace brisdal::ipc {
namespace {

// State and protocol come from the fake, the two versions from whoever asks it for the snapshot.
// Empty fields are not written, so this is the entire line.
constexpr char kStatusLine[] =
    R"({"v":1,"type":"status","state":"Disconnected","client_version":"1.1.3","core_version":"1.0.0","protocol":"HUX/1"})";

class HandlerTest : public ::testing::Test {
 protected:
  // The body runs after mgr_ and server_ are constructed, so the server is already listening when
  // logging is set up; the test's first client connects only later.
  HandlerTest() { diag::InitDefault(nullptr); }

  // A client past the status snapshot every connection begins with.
  TestClient Connect() {
    TestClient client(server_.Path());
    // Left unread, this line would be taken for the first reply and shift every later comparison
    // by one.
    EXPECT_EQ(client.Next(), kStatusLine);
    return client;
  }

  // Declared before server_, which keeps a reference to it: members are destroyed in reverse
  // order, so the server joins its handler threads while the manager still exists.
  FakeManager mgr_;
  ControlServer server_{mgr_};
};

// Both requests carry an id only to show that it is not echoed; an id key in a reply would break
// the equality with kStatusLine.
TEST_F(HandlerTest, HelloAndStatusGiveTheSameSnapshotWithoutId) {
  TestClient client = Connect();
  client.Send(R"({"v":1,"type":"hello","id":"a"})");
  client.Send(R"({"v":1,"type":"status","id":"b"})");
  EXPECT_EQ(client.Next(), kStatusLine);
  EXPECT_EQ(client.Next(), kStatusLine);
}

// One request line and the reply lines it must produce, in order.
struct Exchange {
  const char* name;
  std::string request;
  // One line is read per entry, so a surplus reply would be taken for the answer to the next case.
  std::vector<std::string> replies;
};

// The cases share one connection, which also shows that a rejected line, even one with a bad
// envelope, leaves it open for the next request.
TEST_F(HandlerTest, RequestsAndTheirReplies) {
  // Set without the lock, which is fine only because no client has connected yet and so no handler
  // thread can be reading them.
  mgr_.connect_error = Errorf("engine: connection already in progress");
  mgr_.gate_error = Errorf("gate: not built yet");
  const std::vector<Exchange> cases = {
      {"empty line", "", {R"({"error":"bad envelope","type":"error","v":1})"}},
      {"array", "[1,2]", {R"({"error":"bad envelope","type":"error","v":1})"}},
      {"v as string", R"({"v":"1","type":"status"})", {R"({"error":"bad envelope","type":"error","v":1})"}},
      {"type not a string", R"({"v":1,"type":7})", {R"({"error":"bad envelope","type":"error","v":1})"}},
      {"garbage after object", R"({"v":1,"type":"status"} x)", {R"({"error":"bad envelope","type":"error","v":1})"}},
      {"carriage return accepted", "{\"v\":1,\"type\":\"status\"}\r", {kStatusLine}},
      {"keys without regard to case", R"({"V":1,"TYPE":"status"})", {kStatusLine}},
      {"type is case-sensitive", R"({"v":1,"type":"Status"})",
       {R"({"error":"unknown type \"Status\"","type":"error","v":1})"}},
      {"unknown type quoted with escapes", R"({"v":1,"type":"a\"b\u0001"})",
       {R"({"error":"unknown type \"a\\\"b\\x01\"","type":"error","v":1})"}},
      {"unsubscribe without id", R"({"v":1,"type":"unsubscribe_logs"})", {R"({"id":"","type":"ok","v":1})"}},
      {"unsubscribe with id", R"({"v":1,"type":"unsubscribe_logs","id":"u1"})", {R"({"id":"u1","type":"ok","v":1})"}},
      {"connect body that does not decode", R"({"v":1,"type":"connect","id":"c0","catalog_keys":5})",
       {R"({"error":"json: cannot unmarshal number 5 into field catalog_keys of type map","type":"error","v":1})"}},
      {"connect failure: error with id, then status",
       R"({"v":1,"type":"connect","id":"c1","desired_location_id":"de"})",
       {R"({"error":"engine: connection already in progress","id":"c1","type":"error","v":1})", kStatusLine}},
      {"ticket for an unknown request", R"({"v":1,"type":"access_ticket","request_id":"feed","access_ticket":"t"})",
       {R"({"error":"provide_access_ticket rejected: ticketbroker: no waiter for request_id","type":"error","v":1})"}},
      {"ticket without any request id", R"({"v":1,"type":"provide_access_ticket","access_ticket":"t"})",
       {R"({"error":"provide_access_ticket rejected: ticketbroker: wrong request_id","type":"error","v":1})"}},
      {"ticket body that does not decode", R"({"v":1,"type":"provide_access_ticket","request_id":5})",
       {R"({"error":"bad provide_access_ticket","type":"error","v":1})"}},
      {"gate failure has no id", R"({"v":1,"type":"gate_apply_isolated","id":"g"})",
       {R"({"error":"gate: not built yet","type":"error","v":1})"}},
      {"disconnect", R"({"v":1,"type":"disconnect"})", {kStatusLine}},
      {"cancel", R"({"v":1,"type":"cancel"})", {kStatusLine}},
      {"gate_clear", R"({"v":1,"type":"gate_clear"})", {kStatusLine}},
  };
  TestClient client = Connect();
  for (const Exchange& c : cases) {
    SCOPED_TRACE(c.name);
    client.Send(c.request);
    for (const std::string& want : c.replies) EXPECT_EQ(client.Next(), want);
  }
  // The client is still connected and its handler thread still running, so the records are read
  // under the manager's lock.
  std::lock_guard<std::mutex> lock(mgr_.mu_);
  // Two connect requests were sent, but the one with catalog_keys 5 failed to decode and never
  // reached the manager; only c1 is recorded.
  ASSERT_EQ(mgr_.connects.size(), 1u);
  EXPECT_EQ(mgr_.connects[0].DesiredLocationID, "de");
  // disconnect and cancel are the user's; gate_clear is not (a lockdown stays).
  EXPECT_EQ(mgr_.disconnects, (std::vector<std::string>{"user", "user", "|user_disconnect"}));
}

// The one id sent comes back as both id and request_id. The keys of this reply are in alphabetical
// order, unlike those of a status line, which starts with v and type.
TEST_F(HandlerTest, GateAppliedReplyCarriesTheRoute) {
  TestClient client = Connect();
  client.Send(R"({"v":1,"type":"gate_apply_isolated","id":"g1"})");
  EXPECT_EQ(client.Next(),
            R"({"dest":"198.18.0.0/15","id":"g1","request_id":"g1","type":"gate_applied","v":1,"via":"192.0.2.1"})");
}

TEST_F(HandlerTest, TicketReachesTheWaiterWithoutAReply) {
  TestClient client = Connect();
  // The request must be registered before its ticket is sent, since a ticket for an id the broker
  // does not know is answered with an error.
  Result<ticketbroker::Request> req = server_.Broker().Begin("de", "session_lost", "Reconnecting");
  ASSERT_TRUE(req);
  // The envelope's id stands in for a missing request_id.
  client.Send(R"({"v":1,"type":"access_ticket","id":")" + req->RequestID + R"(","access_ticket":"tok"})");
  client.Send(R"({"v":1,"type":"status"})");
  EXPECT_EQ(client.Next(), kStatusLine);  // nothing came before it
  // The ticket was sent before anyone waits for it, so the broker has to keep it for a later Wait.
  // The five seconds only bound how long a failure takes.
  Result<std::string> ticket = server_.Broker().Wait(Background(), std::chrono::seconds(5), *req);
  ASSERT_TRUE(ticket) << ticket.error().Text();
  EXPECT_EQ(*ticket, "tok");
}

TEST_F(HandlerTest, GetLogsReturnsTheRingWithTheRequestId) {
  TestClient client = Connect();
  client.Send(R"({"v":1,"type":"get_logs","id":"L1"})");
  const json::Value snap = client.NextJSON();
  EXPECT_EQ(snap.Find("type")->AsString(), "logs_snapshot");
  EXPECT_EQ(snap.Find("id")->AsString(), "L1");
  const std::vector<json::Value>& entries = snap.Find("entries")->Items();
  ASSERT_FALSE(entries.empty());
  // The request is logged before the ring is copied, so the newest entry is this very request.
  EXPECT_EQ(entries.back().Find("component")->AsString(), "IPC");
  EXPECT_EQ(entries.back().Find("event")->AsString(), "request");
  EXPECT_EQ(entries.back().Find("message")->AsString(), "id=L1 type=get_logs");
}

TEST_F(HandlerTest, SubscribeLogsSnapshotThenLiveEvents) {
  TestClient client = Connect();
  // The live feed is wired the way the service wires it.
  diag::Default()->SetHook([this](const diag::Event& e) {
    // Runs for each logged event and hands it to the registry, which passes it on to subscribed
    // clients only.
    server_.Registry().BroadcastLogs(LogEventMessage{
        .Env = {.Version = 1, .Type = std::string(kTypeLogEvent), .ID = {}}, .Entry = LogLineFromDiag(e)});
  });
  client.Send(R"({"v":1,"type":"subscribe_logs"})");
  const json::Value snap = client.NextJSON();
  EXPECT_EQ(snap.Find("type")->AsString(), "logs_snapshot");
  // Without an id in the request the key is missing altogether, whereas unsubscribe_logs answers
  // with "id":"".
  EXPECT_EQ(snap.Find("id"), nullptr);
  EXPECT_EQ(snap.Find("entries")->Items().back().Find("message")->AsString(), "id= type=subscribe_logs");
  // The request's own event is in the snapshot and is not pushed again, because the client was not
  // yet subscribed when it was logged. The first push is therefore the live=on event.
  const json::Value live = client.NextJSON();
  EXPECT_EQ(live.Find("type")->AsString(), "log_event");
  EXPECT_EQ(live.Find("entry")->Find("event")->AsString(), "subscribe_logs");
  EXPECT_EQ(live.Find("entry")->Find("message")->AsString(), "live=on");

  client.Send(R"({"v":1,"type":"unsubscribe_logs","id":"u"})");
  // The request's own event is still pushed (it is logged before the flag clears); the
  // push and the direct reply may come in either order.
  std::vector<std::string> lines = {client.Next(), client.Next()};
  // Sorting makes both arrival orders look alike: the ok line, which begins with {"id", comes
  // first.
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines[0], R"({"id":"u","type":"ok","v":1})");
  EXPECT_NE(lines[1].find(R"("type":"log_event")"), std::string::npos);
  // The flag is clear by now; if this event were still pushed, it could turn up where the status
  // line is expected.
  diag::Info("TEST", "after", "");
  client.Send(R"({"v":1,"type":"status"})");
  EXPECT_EQ(client.Next(), kStatusLine);
  // The hook captures the fixture, which ends with this test, while the logger belongs to the
  // process.
  diag::Default()->SetHook({});
}

TEST_F(HandlerTest, StalledClientLosesPushesWhileOthersReceiveThem) {
  TestClient stalled = Connect();
  TestClient reader = Connect();
  // Enough pushes to fill the stalled client's socket buffers and then its queue.
  constexpr int kPushes = 3000;
  StatusSnapshot push;
  push.State = "Connected";
  // With 2000 bytes in each push, 3000 pushes come to about 6 MB for a client that reads nothing.
  push.LastError = std::string(2000, 'x');
  for (int i = 0; i < kPushes; ++i) {
    // Numbers the pushes from 1, because a zero tx_bytes would be left out of the JSON and Find
    // would return null.
    push.TxBytes = static_cast<uint64_t>(i + 1);
    server_.Registry().Broadcast(push);
    // Paced by the reader, so only the stalled client can fall behind.
    const json::Value got = reader.NextJSON();
    ASSERT_EQ(got.Find("tx_bytes")->AsUint64(), static_cast<uint64_t>(i + 1));
  }
  // Replies to the reader are not held up by the stalled client.
  reader.Send(R"({"v":1,"type":"status"})");
  EXPECT_EQ(reader.Next(), kStatusLine);

  // The stalled client got the start of the stream, in order, and then lost pushes.
  stalled.Send(R"({"v":1,"type":"status"})");
  uint64_t last = 0;
  int received = 0;
  for (;;) {
    const json::Value got = stalled.NextJSON();
    if (got.Find("state")->AsString() == "Disconnected") break;  // the reply to status
    const uint64_t n = *got.Find("tx_bytes")->AsUint64();
    // Greater rather than exactly one more, since lost pushes leave gaps; what must hold is that
    // none is repeated or out of order.
    EXPECT_GT(n, last);
    last = n;
    ++received;
  }
  EXPECT_GT(received, 0);
  // Receiving all 3000 would mean that nothing was dropped and the stalled case was never reached.
  EXPECT_LT(received, kPushes);
}

TEST_F(HandlerTest, OverlongLineGetsAnErrorAndTheConnectionEnds) {
  TestClient attacker = Connect();
  // The attacker keeps sending without a line feed; the service stops reading at the
  // limit, so the sender fails once the service closes its end.
  std::thread flood([&attacker] {
    // 32 chunks of 1 MiB are twice the 16 MiB limit, so the limit is passed even if some of the
    // bytes remain in socket buffers. They are written from a thread of their own because a write
    // can block while this one waits for the error line.
    const std::string chunk(1 << 20, 'a');
    for (int i = 0; i < 32; ++i) {
      if (attacker.Conn().Write(chunk)) return;
    }
  });
  EXPECT_EQ(attacker.Next(), R"({"error":"ipc: request line longer than 16 MiB","type":"error","v":1})");
  Result<std::string> after = attacker.ReadLine();
  EXPECT_FALSE(after);
  // The thread holds a reference to the client, so it must end before the client goes out of
  // scope.
  flood.join();

  // Others are still served.
  TestClient other = Connect();
  other.Send(R"({"v":1,"type":"status"})");
  EXPECT_EQ(other.Next(), kStatusLine);
}

}  // namespace
}  // namespace brisdal::ipc
