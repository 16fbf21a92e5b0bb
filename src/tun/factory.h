// The two-layer opener of tunnel devices.
//
// Factory is the platform layer: it opens a device through an injected function.
// TunFactory is what the connection manager calls through its TunOpener interface; it
// hides the detail of a missing virtual-adapter facility behind the one error callers
// test for.
//
// Errors: Factory::Open without an OpenFunc fails with
// "%w: inject OpenFunc or build with platform Wintun binding" (cause
// kErrWintunNotLinked). TunFactory::Open without an inner factory fails with
// kErrWintunNotLinked's text, and turns any open error whose chain holds
// kErrWintunNotLinked into exactly that text (the detail is dropped); other errors pass
// unchanged.
//
// Thread-safety: both may be used from several threads once built; they keep no state
// beyond what they are built with. Ownership: TunFactory shares its inner Factory.
#pragma once

#include <functional>
#include <memory>

#include "base/context.h"
#include "base/error.h"
#include "tun/device.h"

namespace brisdal::tun {

using OpenFn = std::function<Result<std::shared_ptr<Device>>(const Context&, const Config&)>;

// What the connection manager opens the tunnel device through.
class TunOpener {
 public:
  virtual ~TunOpener() = default;
  virtual Result<std::shared_ptr<Device>> Open(const Context& ctx, const Config& config) = 0;
};

struct Factory {
  OpenFn OpenFunc{};  // empty: no platform binding

  // OpenFunc's results unchanged.
  Result<std::shared_ptr<Device>> Open(const Context& ctx, const Config& config) const;
};

class TunFactory final : public TunOpener {
 public:
  explicit TunFactory(std::shared_ptr<const Factory> inner) : inner_(std::move(inner)) {}

  Result<std::shared_ptr<Device>> Open(const Context& ctx, const Config& config) override;

 private:
  std::shared_ptr<const Factory> inner_;  // may be null
};

}  // namespace brisdal::tun
