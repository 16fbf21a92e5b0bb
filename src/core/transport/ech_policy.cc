/*
 * Rejects a dial configuration whose policy insists on ECH but which carries no configuration
 * list.
 */
#include "core/transport/ech_policy.h"

namespace brisdal::transport {

const Error kECHConfigListNotProvided = Error::New("ech config list not provided");
const Error kECHRequiredNotNegotiated = Error::New("ech required but not negotiated");

Error CheckECHPolicy(const DialConfig& config) {
  if (ECHRequired(config) && config.ECHConfigList.empty()) return kECHConfigListNotProvided;
  return Error();
}

// Exact match: an empty policy, which means preferred, gives false.
bool ECHRequired(const DialConfig& config) { return config.ECHPolicy == kECHRequired; }

}  // namespace brisdal::transport
