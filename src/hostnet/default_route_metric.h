// Whether a default route's metric keeps a change of the default interface from counting
// as the network moving, by the platform's rule: on Windows a metric below 2 marks a
// route the stack does not use for the physical egress; on Linux default routes often
// carry metric 0 (a static or DHCP route without a metric), so no metric is set aside.
//
// Implemented per platform. Thread-safety: a pure function.
#pragma once

#include <cstdint>

namespace brisdal::hostnet {

bool DefaultRouteMetricIgnored(uint32_t metric);

}  // namespace brisdal::hostnet
