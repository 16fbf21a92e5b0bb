// The names the Windows service is registered and run under.
#pragma once

namespace brisdal::service {

inline constexpr char kServiceName[] = "BrisdalClientService";
inline constexpr char kServiceDisplayName[] = "Brisdal Client Service";

}  // namespace brisdal::service
