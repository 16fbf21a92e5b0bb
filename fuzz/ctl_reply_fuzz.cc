// brisdalctl reading whatever answers on the control socket (a service of another
// version, or something else listening there): the greeting, replies, pushes and ticket
// requests (answered from a source) each end in a line, a record or an error.
#include <string_view>

#include "check.h"
#include "ctl/control_client.h"
#include "ipc/messages.h"
#include "scripted_conn.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace brisdal;
  auto conn = std::make_unique<ScriptedConn>(std::string_view(reinterpret_cast<const char*>(data), size));
  Result<std::unique_ptr<ctl::ControlClient>> client = ctl::ControlClient::Over(std::move(conn));
  if (!client) return 0;
  (*client)->SetTicketSource([](const ipc::NeedAccessTicket&) -> Result<std::string> { return std::string("t"); });
  (void)json::DecodeValue<ipc::StatusSnapshot>((*client)->Greeting().value);
  for (;;) {
    Result<ctl::Incoming> in = (*client)->Next();
    if (!in) break;
    if (in->type == ipc::kTypeStatus) (void)json::DecodeValue<ipc::StatusSnapshot>(in->value);
  }
  return 0;
}
