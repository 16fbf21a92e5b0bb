#include "ctl/status_text.h"

#include <ctime>
#include <vector>

#include "base/errorf.h"

namespace brisdal::ctl {
namespace {

std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& s : items) out += (out.empty() ? "" : ", ") + s;
  return out;
}

std::string lockdownText(const ipc::StatusSnapshot& s) {
  if (s.LockdownEngaged) return "engaged: traffic only through the tunnel";
  return s.Lockdown ? "on, not engaged" : "";
}

std::string ticketText(const ipc::StatusSnapshot& s) {
  if (!s.TicketRequest) return "";
  const ipc::PendingTicketRequest& t = *s.TicketRequest;
  return Sprintf("requested for %s (%s), request %s", t.DesiredLocationID, t.Reason, t.RequestID);
}

}  // namespace

std::string LocalTime(int64_t unix_seconds) {
  const std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

std::string StatusReport(const ipc::StatusSnapshot& s) {
  std::string out;
  auto row = [&out](const char* label, const std::string& value) {
    if (!value.empty()) out += Sprintf("%-12s%s\n", label, value);
  };
  row("state:", s.State);
  row("block:", s.Block);
  row("lockdown:", lockdownText(s));
  row("ticket:", ticketText(s));
  row("location:", s.LocationID);
  row("node:", s.NodeID);
  row("transport:", s.Transport);
  row("address:", s.VpnIP);
  row("dns:", joined(s.DNSServers));
  if (s.ConnectedAtUnix != 0) row("since:", LocalTime(s.ConnectedAtUnix));
  if (s.TxBytes != 0 || s.RxBytes != 0) row("traffic:", Sprintf("sent %d B, received %d B", s.TxBytes, s.RxBytes));
  if (s.EffectiveMTU != 0) row("mtu:", std::to_string(s.EffectiveMTU));
  if (s.ReconnectMax != 0) row("reconnect:", Sprintf("attempt %d of %d", s.ReconnectAttempt, s.ReconnectMax));
  row("last error:", s.LastError);
  row("version:", Sprintf("client %s, core %s, %s", s.ClientVer, s.CoreVer, s.Protocol));
  return out;
}

std::string StatusLine(const ipc::StatusSnapshot& s) {
  std::string text = s.State;
  for (const std::string* part : {&s.LocationID, &s.NodeID, &s.Transport, &s.VpnIP}) {
    if (!part->empty()) text += " " + *part;
  }
  if (!s.LastError.empty()) text += " (" + s.LastError + ")";
  if (!s.Block.empty()) text += " [" + s.Block + "]";
  if (s.LockdownEngaged) text += " [lockdown: traffic only through the tunnel]";
  if (s.TicketRequest) text += " [ticket " + ticketText(s) + "]";
  return text;
}

}  // namespace brisdal::ctl
