// The control channel's handler over any stream a local client may send: lines framed,
// envelopes, connect requests (their catalog keys decoded as the manager decodes them)
// and tickets decoded, each answered, and the connection ended without a crash or a
// hang.
#include <string_view>

#include "base/context.h"
#include "check.h"
#include "core/controlplane/catalog/catalog_keys.h"
#include "core/controlplane/catalog/parse.h"
#include "diag/log.h"
#include "ipc/client_registry.h"
#include "ipc/connection_manager.h"
#include "ipc/handler.h"
#include "ipc/line_budget.h"
#include "scripted_conn.h"
#include "ticketbroker/broker.h"

namespace {

using namespace brisdal;

// Decodes what the connection manager would, then refuses the connect.
class DecodingManager final : public ipc::ConnectionManager {
 public:
  ipc::StatusSnapshot StatusSnapshot(std::string_view, std::string_view) override { return {}; }
  Error Connect(const Context&, const ipc::ConnectRequest& request) override {
    (void)catalog::DecodeCatalogKeys(request.CatalogKeys);
    (void)catalog::Parse(request.SignedCatalogJSON);
    return Error::New("refused");
  }
  Error DisconnectInternal(const Context&, std::string, std::string) override { return Error(); }
  Error Disconnect(const Context&) override { return Error(); }
  Result<ipc::GateRoute> ApplyGateIsolatedTransaction() override { return Fail(Error::New("no gate")); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static DecodingManager mgr;
  static ticketbroker::Broker broker;
  static ipc::ClientRegistry registry;
  static ipc::LineBudget lines;
  diag::InitDefault(nullptr);  // an empty ring per input: get_logs answers with all of it
  auto conn = std::make_unique<ScriptedConn>(std::string_view(reinterpret_cast<const char*>(data), size));
  ipc::HandleConn(Background(), std::move(conn), mgr, broker, registry, lines);
  FUZZ_CHECK(lines.Used() == 0);  // every connection gives back what it took
  return 0;
}
