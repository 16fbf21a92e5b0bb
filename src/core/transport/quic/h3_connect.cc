#include "core/transport/quic/h3_connect.h"

namespace brisdal::transport::quic {

HeaderFields ConnectRequest(const std::string& authority) {
  return {{":method", "CONNECT"}, {":authority", authority}};
}

int ConnectAnswerStatus(const HeaderFields& request, int accept_status) {
  const bool classic = HeaderValue(request, ":method") == "CONNECT" &&
                       !HeaderValue(request, ":authority").empty() &&
                       HeaderValue(request, ":path").empty() &&
                       HeaderValue(request, ":protocol").empty();
  return classic ? accept_status : 400;
}

}  // namespace brisdal::transport::quic
