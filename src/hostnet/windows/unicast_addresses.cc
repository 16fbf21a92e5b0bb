#include "hostnet/windows/unicast_addresses.h"

#include <cstring>

#include "base/errorf.h"
#include "base/windows/win_error.h"
#include "hostnet/windows/sockaddr_inet.h"

namespace brisdal::hostnet {
namespace {

// A zeroed row naming the address on the interface.
MIB_UNICASTIPADDRESS_ROW keyRow(uint64_t luid, uint32_t if_index, IPAddr address) {
  MIB_UNICASTIPADDRESS_ROW row;
  std::memset(&row, 0, sizeof row);
  row.Address = SockaddrInet4(address);
  row.InterfaceLuid.Value = luid;
  row.InterfaceIndex = if_index;
  return row;
}

// Preferred, usable as a source, never expiring.
void makeUsable(MIB_UNICASTIPADDRESS_ROW* row, int prefix_length) {
  row->OnLinkPrefixLength = static_cast<UINT8>(prefix_length);
  row->ValidLifetime = kInfiniteLifetime;
  row->PreferredLifetime = kInfiniteLifetime;
  row->SkipAsSource = FALSE;
  row->DadState = IpDadStatePreferred;
}

UnicastIPv4Info infoOf(const MIB_UNICASTIPADDRESS_ROW& row) {
  return UnicastIPv4Info{.Address = IPv4Of(row.Address),
                         .PrefixLength = row.OnLinkPrefixLength,
                         .InterfaceIndex = row.InterfaceIndex,
                         .InterfaceLUID = row.InterfaceLuid.Value,
                         .DadState = static_cast<uint32_t>(row.DadState),
                         .SkipAsSource = row.SkipAsSource != FALSE,
                         .ValidLifetime = row.ValidLifetime,
                         .PreferredLifetime = row.PreferredLifetime};
}

}  // namespace

Result<std::optional<UnicastIPv4Info>> FindUnicastIPv4(const IpHelper& api, uint64_t luid,
                                                       IPAddr address) {
  MibTable<MIB_UNICASTIPADDRESS_TABLE> table(api);
  if (const DWORD rc = api.GetUnicastIpAddressTable(AF_INET, table.Out()); rc != NO_ERROR) {
    return Fail(Errorf("winnet: GetUnicastIpAddressTable: %w", MakeWinError(rc)));
  }
  for (const MIB_UNICASTIPADDRESS_ROW& row : table.Rows()) {
    if (row.InterfaceLuid.Value == luid && IPv4Of(row.Address) == address) return infoOf(row);
  }
  return std::optional<UnicastIPv4Info>();
}

Error CreateUnicastIPv4(const IpHelper& api, uint64_t luid, uint32_t if_index, IPAddr address,
                        int prefix_length) {
  MIB_UNICASTIPADDRESS_ROW row;
  api.InitializeUnicastIpAddressEntry(&row);
  const MIB_UNICASTIPADDRESS_ROW key = keyRow(luid, if_index, address);
  row.Address = key.Address;
  row.InterfaceLuid = key.InterfaceLuid;
  row.InterfaceIndex = key.InterfaceIndex;
  row.PrefixOrigin = IpPrefixOriginManual;
  row.SuffixOrigin = IpSuffixOriginManual;
  makeUsable(&row, prefix_length);
  const DWORD rc = api.CreateUnicastIpAddressEntry(&row);
  if (rc == NO_ERROR || rc == ERROR_OBJECT_ALREADY_EXISTS) return Error();
  return Errorf("winnet: CreateUnicastIpAddressEntry: %w", MakeWinError(rc));
}

Error ForceUnicastIPv4Preferred(const IpHelper& api, uint64_t luid, uint32_t if_index,
                                IPAddr address, int prefix_length) {
  MIB_UNICASTIPADDRESS_ROW row = keyRow(luid, if_index, address);
  if (const DWORD rc = api.GetUnicastIpAddressEntry(&row); rc != NO_ERROR) {
    return Errorf("winnet: GetUnicastIpAddressEntry: %w", MakeWinError(rc));
  }
  makeUsable(&row, prefix_length);
  if (const DWORD rc = api.SetUnicastIpAddressEntry(&row); rc != NO_ERROR) {
    return Errorf("winnet: SetUnicastIpAddressEntry: %w", MakeWinError(rc));
  }
  return Error();
}

}  // namespace brisdal::hostnet
