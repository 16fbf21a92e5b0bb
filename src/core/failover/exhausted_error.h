// The error of a failover that found nothing to connect to, and the two sentinels that
// explain why.
//
// Text: "failover exhausted tried_nodes=<ids joined by ','>: <cause's text>", with
// "(none)" for an empty list, and without the ": <cause>" part when there is no cause.
// The cause is kept for matching: Is(err, kTransportUnavailable) sees through it, and
// As<ExhaustedError>(err) finds the record.
// Thread-safety: immutable once made.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"

namespace brisdal::failover {

extern const Error kNoHealthyNodes;        // "no healthy nodes available"
extern const Error kTransportUnavailable;  // "transport unavailable"

class ExhaustedError final : public ErrorValue {
 public:
  ExhaustedError(std::vector<std::string> tried_nodes, Error cause)
      : TriedNodes(std::move(tried_nodes)), Cause(std::move(cause)) {}

  std::string Text() const override;
  std::vector<Error> Causes() const override;

  const std::vector<std::string> TriedNodes;  // in the order tried, each once, none empty
  const Error Cause;
};

}  // namespace brisdal::failover
