// A connection manager for control-channel tests: answers from fields the test sets and
// records what it was asked.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "ipc/connection_manager.h"

namespace brisdal::ipc {

// Handler threads call the overrides while the test thread uses the same object, so each override
// takes mu_. The fields are public: a test sets state and the errors before it sends a request,
// and locks mu_ itself before it reads connects or disconnects.
class FakeManager final : public ConnectionManager {
 public:
  ipc::StatusSnapshot StatusSnapshot(std::string_view client_version,
                                     std::string_view core_version) override {
    std::lock_guard<std::mutex> lock(mu_);
    ipc::StatusSnapshot snap;
    snap.State = state;
    snap.ClientVer = std::string(client_version);
    snap.CoreVer = std::string(core_version);
    snap.Protocol = "HUX/1";
    return snap;
  }

  Error Connect(const Context&, const ConnectRequest& request) override {
    std::lock_guard<std::mutex> lock(mu_);
    // Recorded before the result is returned, so an attempt that fails with connect_error still
    // counts.
    connects.push_back(request);
    return connect_error;
  }

  Error DisconnectInternal(const Context&, std::string detail, std::string trigger) override {
    std::lock_guard<std::mutex> lock(mu_);
    // An empty detail with the trigger user_disconnect is stored as "|user_disconnect", which
    // cannot be mistaken for the plain "user" that Disconnect records.
    disconnects.push_back(detail + "|" + trigger);
    return Error();
  }

  Error Disconnect(const Context&) override {
    std::lock_guard<std::mutex> lock(mu_);
    disconnects.push_back("user");
    return Error();
  }

  Result<GateRoute> ApplyGateIsolatedTransaction() override {
    std::lock_guard<std::mutex> lock(mu_);
    // A default Error tests false, so the route is returned unless a test has set gate_error.
    if (gate_error) return Fail(gate_error);
    return GateRoute{.Dest = "198.18.0.0/15", .Via = "192.0.2.1"};
  }

  std::mutex mu_;
  std::string state = "Disconnected";
  Error connect_error;
  Error gate_error;
  std::vector<ConnectRequest> connects;
  std::vector<std::string> disconnects;
};

}  // namespace brisdal::ipc
