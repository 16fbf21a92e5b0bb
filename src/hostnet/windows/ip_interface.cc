#include "hostnet/windows/ip_interface.h"

#include "base/errorf.h"
#include "base/windows/win_error.h"

namespace brisdal::hostnet {

Result<MIB_IPINTERFACE_ROW> ReadIPv4Interface(const IpHelper& api, uint64_t luid,
                                              uint32_t if_index) {
  MIB_IPINTERFACE_ROW row;
  api.InitializeIpInterfaceEntry(&row);
  row.Family = AF_INET;
  row.InterfaceLuid.Value = luid;
  row.InterfaceIndex = if_index;
  if (const DWORD rc = api.GetIpInterfaceEntry(&row); rc != NO_ERROR) return Fail(MakeWinError(rc));
  return row;
}

IpInterfaceSnapshot SnapshotOf(const MIB_IPINTERFACE_ROW& row) {
  return IpInterfaceSnapshot{.Family = row.Family,
                             .InterfaceIndex = row.InterfaceIndex,
                             .InterfaceLUID = row.InterfaceLuid.Value,
                             .SitePrefixLength = row.SitePrefixLength,
                             .WeakHostSend = row.WeakHostSend,
                             .WeakHostReceive = row.WeakHostReceive,
                             .Metric = row.Metric,
                             .NlMtu = row.NlMtu};
}

bool IsHardened(const MIB_IPINTERFACE_ROW& row) {
  return !row.WeakHostSend && !row.WeakHostReceive && !row.UseAutomaticMetric &&
         row.Metric == kTunnelInterfaceMetric;
}

Error HardenInterface(const IpHelper& api, MIB_IPINTERFACE_ROW row) {
  const IpInterfaceSnapshot before = SnapshotOf(row);
  row.Family = AF_INET;
  // Windows refuses an IPv4 row whose site prefix length is not 0.
  row.SitePrefixLength = 0;
  row.WeakHostSend = FALSE;
  row.WeakHostReceive = FALSE;
  row.UseAutomaticMetric = FALSE;
  row.Metric = kTunnelInterfaceMetric;
  const DWORD rc = api.SetIpInterfaceEntry(&row);
  if (rc == NO_ERROR) return Error();
  const Error cause = MakeWinError(rc);
  return WrapError(Sprintf("winnet: SetIpInterfaceEntry rc=%d msg=%q family=%d ifIndex=%d luid=%d "
                           "sitePrefixLength=%d weakHostSend_before=%d weakHostSend_desired=%d "
                           "weakHostReceive_before=%d metric=%d nlMtu=%d",
                           rc, cause.Text(), before.Family, before.InterfaceIndex,
                           before.InterfaceLUID, before.SitePrefixLength, before.WeakHostSend, 0,
                           before.WeakHostReceive, before.Metric, before.NlMtu),
                   {cause});
}

}  // namespace brisdal::hostnet
