#include "ctl/commands.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "base/encoding.h"
#include "base/errorf.h"
#include "ctl/control_client.h"
#include "ctl/ticket_source.h"
#include "ipc/control_server.h"
#include "ipc/fake_manager.h"

namespace brisdal::ctl {
namespace {

// What one brisdalctl run printed and returned.
struct Outcome {
  int code;
  std::string out;
  std::string err;
};

class CommandsTest : public ::testing::Test {
 protected:
  // Prepends the socket option, so callers pass only the command and its own options. gtest allows
  // one capture per stream at a time, so Run must not be called while a capture is open.
  Outcome Run(std::vector<std::string> args) {
    args.insert(args.begin(), {"--socket", server_.Path()});
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int code = Main(args);
    std::string out = testing::internal::GetCapturedStdout();
    return Outcome{code, out, testing::internal::GetCapturedStderr()};
  }

  // The temporary stream closes at the end of its statement, so the content is on disk before the
  // path is returned. Reusing a name overwrites the earlier file.
  std::string File(const std::string& name, const std::string& content) {
    const std::string path = server_.DataRoot() + "/" + name;
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  // Positions matter here: UsageErrorsAndHelp replaces element 10, the device key path. Adding an
  // option ahead of it shifts that index.
  std::vector<std::string> ConnectArgs() {
    return {"connect",
            "--location", "de-fra",
            "--catalog", File("catalog.json", R"({"catalog":{}})"),
            "--keys", File("keys.json", R"({"k1":"AAAA"})"),
            "--ticket", File("ticket", "tok-1\n"),
            "--device-key", File("device.key", Base64Encode(Bytes(64, 7)) + "\n"),
            "--cp-host", "cp.example"};
  }

  ipc::FakeManager mgr_;
  // Holds a reference to mgr_, so it must stay declared after it: members are destroyed in reverse
  // order, and the server then goes first.
  ipc::ControlServer server_{mgr_};
};

TEST_F(CommandsTest, StatusReadableAndRaw) {
  Outcome readable = Run({"status"});
  EXPECT_EQ(readable.code, kExitOK);
  EXPECT_NE(readable.out.find("state:      Disconnected\n"), std::string::npos) << readable.out;
  EXPECT_NE(readable.out.find("version:    client 1.1.3, core 1.0.0, HUX/1\n"), std::string::npos);

  Outcome raw = Run({"status", "--json"});
  EXPECT_EQ(raw.out,
            R"({"v":1,"type":"status","state":"Disconnected","client_version":"1.1.3","core_version":"1.0.0","protocol":"HUX/1"})"
            "\n");
}

TEST_F(CommandsTest, ConnectSendsEveryFieldAndReportsTheOutcome) {
  {
    // The inner block releases the lock before Run, which would otherwise block if handling the
    // request needs the same mutex.
    std::lock_guard<std::mutex> lock(mgr_.mu_);
    mgr_.state = "Connected";
  }
  Outcome ok = Run(ConnectArgs());
  EXPECT_EQ(ok.code, kExitOK) << ok.err;
  EXPECT_NE(ok.out.find("state:      Connected"), std::string::npos);
  {
    std::lock_guard<std::mutex> lock(mgr_.mu_);
    ASSERT_EQ(mgr_.connects.size(), 1u);
    const ipc::ConnectRequest& req = mgr_.connects[0];
    EXPECT_EQ(req.DesiredLocationID, "de-fra");
    EXPECT_EQ(AsText(req.SignedCatalogJSON), R"({"catalog":{}})");
    EXPECT_EQ(req.CatalogKeys.at("k1"), "AAAA");
    // The file holds "tok-1" and a newline; the newline must not travel with the ticket.
    EXPECT_EQ(req.AccessTicket, "tok-1");
    EXPECT_EQ(req.DevicePrivateKey, Bytes(64, 7));
    EXPECT_EQ(req.ControlPlaneHost, "cp.example");
    // Prepares the second run, where the manager's error text must reach stderr behind the
    // command's prefix.
    mgr_.state = "Error";
    mgr_.connect_error = Errorf("engine: no healthy nodes available");
  }
  Outcome failed = Run(ConnectArgs());
  EXPECT_EQ(failed.code, kExitFailed);
  EXPECT_EQ(failed.err, "brisdalctl: connect failed: engine: no healthy nodes available\n");
}

TEST_F(CommandsTest, UsageErrorsAndHelp) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int code;
    std::string err_has;
  };
  std::vector<std::string> bad_key = ConnectArgs();
  bad_key[10] = File("bad.key", "not base64");
  const Case cases[] = {
      {"unknown command", {"frobnicate"}, kExitUsage, "unknown command frobnicate"},
      {"unknown option before the command", {"--colour", "status"}, kExitUsage, "unknown option --colour"},
      {"unknown option", {"status", "--colour"}, kExitUsage, "unknown option --colour"},
      {"connect without a location", {"connect", "--catalog", "x"}, kExitUsage, "connect needs --location"},
      {"unreadable device key", bad_key, kExitUsage, "does not hold a Base64 Ed25519 private key"},
      {"help for a command", {"connect", "--help"}, kExitOK, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome o = Run(c.args);
    EXPECT_EQ(o.code, c.code);
    EXPECT_NE(o.err.find(c.err_has), std::string::npos) << o.err;
    // An error is one line, as its neighbours write theirs.
    if (c.code != kExitOK) {
      EXPECT_EQ(o.err.find('\n'), o.err.size() - 1) << o.err;
    }
  }
  EXPECT_NE(Run({"connect", "--help"}).out.find("--device-key FILE"), std::string::npos);
  EXPECT_EQ(mgr_.connects.size(), 0u);
}

TEST_F(CommandsTest, UnreachableServiceIsItsOwnExitStatus) {
  testing::internal::CaptureStderr();
  // Calls Main directly, because Run would put the live server's socket first.
  const int code = Main({"--socket", server_.DataRoot() + "/nobody.sock", "status"});
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(code, kExitUnreachable);
  // rfind with position 0 matches only at the start, so this is a prefix test; the reason after
  // the last colon is left open.
  EXPECT_EQ(err.rfind("brisdalctl: cannot reach the service at " + server_.DataRoot() + "/nobody.sock: ", 0), 0u);
}

TEST_F(CommandsTest, DisconnectAndLogs) {
  Outcome d = Run({"disconnect"});
  EXPECT_EQ(d.code, kExitOK);
  EXPECT_NE(d.out.find(" Disconnected\n"), std::string::npos);
  EXPECT_EQ(mgr_.disconnects.size(), 1u);

  // Depends on the disconnect above, which produces the event looked for here.
  Outcome logs = Run({"logs"});
  EXPECT_EQ(logs.code, kExitOK);
  EXPECT_NE(logs.out.find("SESSION      Disconnect requested"), std::string::npos) << logs.out;
}

TEST_F(CommandsTest, TicketRequestsAreAnsweredFromTheSource) {
  Result<std::unique_ptr<ControlClient>> client = ControlClient::Dial(server_.Path());
  ASSERT_TRUE(client);
  (*client)->SetTicketSource(TicketFromFile(File("renewed", " tok-2 \n")));
  // Begin comes before the broadcast because the message carries the request ID it returns, which
  // ties the client's answer to this wait.
  Result<ticketbroker::Request> req = server_.Broker().Begin("de-fra", "session_lost", "Reconnecting");
  ASSERT_TRUE(req);
  server_.Registry().Broadcast(ipc::NeedAccessTicket{
      .Env = {.Version = 1, .Type = "need_access_ticket", .ID = req->RequestID},
      .RequestID = req->RequestID, .DesiredLocationID = "de-fra", .Reason = "session_lost", .State = "Reconnecting"});
  std::thread reader([&client] { (void)(*client)->Next(); });  // answers, then waits for the next line
  // Blocks this thread until the answer arrives, hence the separate reader. The ten seconds bound
  // a failed exchange.
  Result<std::string> ticket = server_.Broker().Wait(Background(), std::chrono::seconds(10), *req);
  ASSERT_TRUE(ticket) << ticket.error().Text();
  EXPECT_EQ(*ticket, "tok-2");
  // Gives the reader the further line it is waiting for, so Next returns and join can finish.
  server_.Registry().Broadcast(ipc::StatusSnapshot{});
  reader.join();
}

}  // namespace
}  // namespace brisdal::ctl
