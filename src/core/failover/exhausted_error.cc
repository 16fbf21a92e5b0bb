/*
 * Defines the failover sentinels and how an ExhaustedError prints itself and exposes its cause.
 */
#include "core/failover/exhausted_error.h"

#include "base/errorf.h"

namespace brisdal::failover {

const Error kNoHealthyNodes = Error::New("no healthy nodes available");
const Error kTransportUnavailable = Error::New("transport unavailable");

std::string ExhaustedError::Text() const {
  std::string tried;
  for (const std::string& id : TriedNodes) {
    // The separator depends on the text so far, which works because ids are not empty: n1 and n2
    // give "n1,n2".
    if (!tried.empty()) tried += ',';
    tried += id;
  }
  if (tried.empty()) tried = "(none)";
  if (!Cause) return Sprintf("failover exhausted tried_nodes=%s", tried);
  return Sprintf("failover exhausted tried_nodes=%s: %v", tried, Cause);
}

std::vector<Error> ExhaustedError::Causes() const {
  // No cause yields an empty list, not a list holding an empty Error.
  if (!Cause) return {};
  return {Cause};
}

}  // namespace brisdal::failover
