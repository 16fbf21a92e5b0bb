// One dialable address of a node, as the signed catalog lists it.
//
// The transports take it inside their dial parameters and use only Host and Port;
// Profiles and IPFamily are carried and signed, not consulted when dialling.
// Thread-safety: a plain value.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json_fields.h"

namespace brisdal::model {

struct Endpoint {
  std::string Host{};  // host name, IPv4 or IPv6 literal (without brackets)
  int64_t Port = 0;    // the same port for UDP (QUIC) and TCP (TLS)
  // Transport profile names ("quic-udp-443"). Absent (null) differs from empty ([]):
  // the signed form keeps the difference.
  std::optional<std::vector<std::string>> Profiles{};
  std::string IPFamily{};

  template <class V>
  void JsonFields(V& v) {
    v("host", Host);
    v("port", Port);
    v("profiles", Profiles);
    v("ip_family", IPFamily, json::kOmitEmpty);
  }
};

}  // namespace brisdal::model
