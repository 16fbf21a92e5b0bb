#include "hostnet/default_route_metric.h"

namespace brisdal::hostnet {

bool DefaultRouteMetricIgnored(uint32_t metric) { return metric < 2; }

}  // namespace brisdal::hostnet
