// A VPN location of the signed catalog. Failover does not consult locations (nodes
// name their location themselves); they are signed and shown to the user.
// Thread-safety: a plain value.
#pragma once

#include <string>

#include "base/json_fields.h"

namespace brisdal::model {

struct Location {
  std::string LocationID{};
  std::string Country{};
  std::string CountryCode{};
  std::string City{};
  std::string DisplayName{};
  bool Enabled = false;

  template <class V>
  void JsonFields(V& v) {
    v("location_id", LocationID);
    v("country", Country);
    v("country_code", CountryCode);
    v("city", City);
    v("display_name", DisplayName);
    v("enabled", Enabled);
  }
};

}  // namespace brisdal::model
