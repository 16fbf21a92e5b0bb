// The IPv4 settings of one interface (MIB_IPINTERFACE_ROW) through IP Helper: reading
// them, and hardening the tunnel's: weak-host send and receive off, and the lowest
// interface metric, fixed.
//
// Windows orders its interfaces by interface metric twice over: a route's preference is
// its metric plus its interface's, and the DNS client asks the servers of the interface of
// lowest metric first. The tunnel's fixed metric of 1 puts it ahead of every physical
// adapter (whose automatic metric is 5 at the least), so that names are asked of the
// tunnel's servers.
//
// Errors: ReadIPv4Interface fails with the result code as a bare WinError, for the
// caller to say which read it was; HardenInterface with "winnet: SetIpInterfaceEntry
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

inline constexpr ULONG kTunnelInterfaceMetric = 1;

// The IPv4 row of the interface named by its LUID, else (LUID 0) by its index, read into
// InitializeIpInterfaceEntry's row.
Result<MIB_IPINTERFACE_ROW> ReadIPv4Interface(const IpHelper& api, uint64_t luid,
                                              uint32_t if_index);

IpInterfaceSnapshot SnapshotOf(const MIB_IPINTERFACE_ROW& row);

// Whether the row is hardened already: weak-host send and receive off, the metric fixed
// at kTunnelInterfaceMetric.
bool IsHardened(const MIB_IPINTERFACE_ROW& row);

// Writes row back hardened (and with the site prefix length 0), every other setting as
// read.
Error HardenInterface(const IpHelper& api, MIB_IPINTERFACE_ROW row);

}  // namespace brisdal::hostnet
