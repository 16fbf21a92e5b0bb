#include "engine/applier/noop_applier.h"

namespace brisdal::engine {

Error NoopApplier::Capture(Plan&) {
  Steps.push_back("capture");
  return Error();
}

Error NoopApplier::ApplyBypass(Plan&) {
  Steps.push_back("bypass");
  return Error();
}

Error NoopApplier::ApplyTunnel(Plan& plan) {
  Steps.push_back("tunnel");
  if (!SkipMarkApplied) {
    plan.DefaultViaTUN = true;
    plan.Gate.AddressApplied = true;
    plan.Gate.RoutesApplied = true;
    plan.Gate.DNSApplied = true;
  }
  return Error();
}

Error NoopApplier::VerifyTunnel(Plan& plan) {
  Steps.push_back("verify");
  if (plan.DefaultViaTUN && plan.Gate.AddressApplied && plan.Gate.RoutesApplied &&
      plan.Gate.DNSApplied) {
    return Error();
  }
  return Error::New("routes: verify: network apply absent (adapter/routes/dns not confirmed)");
}

Error NoopApplier::Restore(Plan& plan) {
  Steps.push_back("restore");
  plan.DefaultViaTUN = false;
  plan.Gate = DataplaneGate{};
  return Error();
}

}  // namespace brisdal::engine
