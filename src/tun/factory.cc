/*
 * Passes an open request from TunFactory through Factory to the injected function, checking at
 * each layer that the next one is there.
 */
#include "tun/factory.h"

#include "base/errorf.h"

namespace brisdal::tun {

Result<std::shared_ptr<Device>> Factory::Open(const Context& ctx, const Config& config) const {
  if (!OpenFunc) {
    return Fail(
        Errorf("%w: inject OpenFunc or build with platform Wintun binding", kErrWintunNotLinked));
  }
  return OpenFunc(ctx, config);
}

Result<std::shared_ptr<Device>> TunFactory::Open(const Context& ctx, const Config& config) {
  if (inner_ == nullptr) return Fail(Errorf("%w", kErrWintunNotLinked));
  Result<std::shared_ptr<Device>> device = inner_->Open(ctx, config);
  // The new error wraps only the sentinel, so callers can still match it with Is.
  if (!device && Is(device.error(), kErrWintunNotLinked)) {
    return Fail(Errorf("%w", kErrWintunNotLinked));
  }
  return device;
}

}  // namespace brisdal::tun
