#include "ctl/status_text.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace brisdal::ctl {
namespace {

ipc::StatusSnapshot Snapshot(const std::function<void(ipc::StatusSnapshot&)>& fill) {
  ipc::StatusSnapshot s;
  s.ClientVer = "1.1.3";
  s.CoreVer = "1.0.0";
  s.Protocol = "HUX/1";
  fill(s);
  return s;
}

constexpr char kVersion[] = "version:    client 1.1.3, core 1.0.0, HUX/1\n";

// Why the host is blocked, the lockdown and a pending ticket request come right after the
// state, and only when there is something to say.
TEST(StatusTextTest, ReportAndLine) {
  struct Case {
    const char* name;
    std::function<void(ipc::StatusSnapshot&)> fill;
    std::string report;  // without the version row
    std::string line;
  };
  const Case cases[] = {
      {"disconnected", [](ipc::StatusSnapshot& s) { s.State = "Disconnected"; }, "state:      Disconnected\n",
       "Disconnected"},
      {"connected",
       [](ipc::StatusSnapshot& s) {
         s.State = "Connected";
         s.LocationID = "lab";
         s.NodeID = "n1";
         s.Transport = "quic-udp-443";
         s.VpnIP = "10.77.0.2";
         s.DNSServers = {"10.99.2.2", "10.99.2.3"};
         s.EffectiveMTU = 1296;
       },
       "state:      Connected\nlocation:   lab\nnode:       n1\ntransport:  quic-udp-443\naddress:    10.77.0.2\n"
       "dns:        10.99.2.2, 10.99.2.3\nmtu:        1296\n",
       "Connected lab n1 quic-udp-443 10.77.0.2"},
      {"reconnecting, blocked, waiting for a ticket",
       [](ipc::StatusSnapshot& s) {
         s.State = "Reconnecting";
         s.Block = "blocked: reconnecting";
         s.TicketRequest = ipc::PendingTicketRequest{.RequestID = "r-7", .DesiredLocationID = "lab", .Reason = "reconnect"};
         s.ReconnectAttempt = 2;
         s.ReconnectMax = 3;
       },
       "state:      Reconnecting\nblock:      blocked: reconnecting\n"
       "ticket:     requested for lab (reconnect), request r-7\nreconnect:  attempt 2 of 3\n",
       "Reconnecting [blocked: reconnecting] [ticket requested for lab (reconnect), request r-7]"},
      {"error under an engaged lockdown",
       [](ipc::StatusSnapshot& s) {
         s.State = "Error";
         s.LastError = "engine: no healthy nodes available";
         s.Lockdown = true;
         s.LockdownEngaged = true;
         s.Block = "blocked: lockdown";
       },
       "state:      Error\nblock:      blocked: lockdown\nlockdown:   engaged: traffic only through the tunnel\n"
       "last error: engine: no healthy nodes available\n",
       "Error (engine: no healthy nodes available) [blocked: lockdown] [lockdown: traffic only through the tunnel]"},
      {"lockdown mode, not engaged",
       [](ipc::StatusSnapshot& s) {
         s.State = "Disconnected";
         s.Lockdown = true;
       },
       "state:      Disconnected\nlockdown:   on, not engaged\n", "Disconnected"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ipc::StatusSnapshot s = Snapshot(c.fill);
    EXPECT_EQ(StatusReport(s), c.report + kVersion);
    EXPECT_EQ(StatusLine(s), c.line);
  }
}

}  // namespace
}  // namespace brisdal::ctl
