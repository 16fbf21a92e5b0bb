#include "hostnet/default_route_metric.h"

namespace brisdal::hostnet {

bool DefaultRouteMetricIgnored(uint32_t) { return false; }

}  // namespace brisdal::hostnet
