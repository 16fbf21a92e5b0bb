// The IPv4 settings of one interface (MIB_IPINTERFACE_ROW) through IP Helper: reading
// them, and turning weak-host send and receive off.
//
// Errors: ReadIPv4Interface fails with the result code as a bare WinError, for the
// caller to say which read it was; DisableWeakHost with "winnet: SetIpInterfaceEntry
// rc=%d msg=%q family=%d ifIndex=%d luid=%d sitePrefixLength=%d weakHostSend_before=%d
// weakHostSend_desired=%d weakHostReceive_before=%d metric=%d nlMtu=%d" (the code, its
// text, and the settings as read), with the code as cause.
//
// Thread-safety: no state beyond the IpHelper passed in.
#pragma once

#include <cstdint>

#include "base/error.h"
#include "hostnet/types.h"
#include "hostnet/windows/ip_helper.h"

namespace brisdal::hostnet {

// The IPv4 row of the interface named by its LUID, else (LUID 0) by its index.
Result<MIB_IPINTERFACE_ROW> ReadIPv4Interface(const IpHelper& api, uint64_t luid,
                                              uint32_t if_index);

IpInterfaceSnapshot SnapshotOf(const MIB_IPINTERFACE_ROW& row);

// Writes row back with weak-host send and receive and the site prefix length 0, every
// other setting as read.
Error DisableWeakHost(const IpHelper& api, MIB_IPINTERFACE_ROW row);

}  // namespace brisdal::hostnet
