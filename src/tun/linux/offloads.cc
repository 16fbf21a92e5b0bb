#include "tun/linux/offloads.h"

#include <linux/if_tun.h>

#include "base/errno_text.h"

namespace brisdal::tun {
namespace {

constexpr unsigned kWithoutUDP = TUN_F_CSUM | TUN_F_TSO4 | TUN_F_TSO6;
constexpr unsigned kAll = kWithoutUDP | kTunUSO4 | kTunUSO6;

}  // namespace

Result<TunOffloads> NegotiateOffloads(const std::function<int(unsigned)>& set) {
  const int refusal = set(kAll);
  if (refusal == 0) return TunOffloads{.Flags = kAll, .UDP = true};
  if (const int err = set(kWithoutUDP); err != 0) return Fail(Error::New(ErrnoText(err)));
  return TunOffloads{.Flags = kWithoutUDP, .UDP = false, .UDPRefusal = refusal};
}

}  // namespace brisdal::tun
