#include "hostnet/windows/testing/fake_ip_helper.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "base/ip_prefix.h"
#include "base/windows/wide.h"
#include "hostnet/windows/sockaddr_inet.h"

namespace brisdal::hostnet::testutil {
namespace {

// A table of the call's layout (NumEntries, then the rows) in memory of its own.
template <class Table, class Row>
Table* newTable(const std::vector<Row>& rows, int* out) {
  const size_t size = offsetof(Table, Table) + sizeof(Row) * (rows.empty() ? 1 : rows.size());
  auto* table = static_cast<Table*>(std::calloc(1, size));
  table->NumEntries = static_cast<ULONG>(rows.size());
  if (!rows.empty()) std::memcpy(table->Table, rows.data(), sizeof(Row) * rows.size());
  ++*out;
  return table;
}

bool sameKey(const MIB_UNICASTIPADDRESS_ROW& a, const MIB_UNICASTIPADDRESS_ROW& b) {
  return a.InterfaceLuid.Value == b.InterfaceLuid.Value && IPv4Of(a.Address) == IPv4Of(b.Address);
}

// The illegal values Microsoft documents the initialisers to leave where the caller must
// fill in a field.
constexpr UINT8 kIllegalPrefixLength = 0xFF;
constexpr ULONG kIllegalMetric = 0xFFFFFFFF;
constexpr auto kIllegalProtocol = static_cast<NL_ROUTE_PROTOCOL>(-1);

bool sameRouteKey(const MIB_IPFORWARD_ROW2& a, const MIB_IPFORWARD_ROW2& b) {
  const bool same_interface = a.InterfaceLuid.Value != 0 && b.InterfaceLuid.Value != 0
                                  ? a.InterfaceLuid.Value == b.InterfaceLuid.Value
                                  : a.InterfaceIndex == b.InterfaceIndex;
  return same_interface && IPv4Of(a.DestinationPrefix.Prefix) == IPv4Of(b.DestinationPrefix.Prefix) &&
         a.DestinationPrefix.PrefixLength == b.DestinationPrefix.PrefixLength &&
         IPv4Of(a.NextHop) == IPv4Of(b.NextHop);
}

bool initialisedRoute(const MIB_IPFORWARD_ROW2& row) {
  return row.Loopback && row.AutoconfigureAddress && row.Publish && row.Immortal &&
         row.ValidLifetime != 0 && row.PreferredLifetime != 0 && row.Metric != kIllegalMetric &&
         row.Protocol != kIllegalProtocol;
}

DWORD createRoute(FakeIpHelper& f, const MIB_IPFORWARD_ROW2* row) {
  f.created_routes.push_back(*row);
  if (f.create_route_rc != NO_ERROR) return f.create_route_rc;
  if (!initialisedRoute(*row)) return ERROR_INVALID_PARAMETER;
  for (const MIB_IPFORWARD_ROW2& r : f.routes) {
    if (sameRouteKey(r, *row)) return ERROR_OBJECT_ALREADY_EXISTS;
  }
  f.routes.push_back(*row);
  return NO_ERROR;
}

DWORD deleteRoute(FakeIpHelper& f, const MIB_IPFORWARD_ROW2* row) {
  f.deleted_routes.push_back(*row);
  if (f.delete_route_rc != NO_ERROR) return f.delete_route_rc;
  for (auto it = f.routes.begin(); it != f.routes.end(); ++it) {
    if (sameRouteKey(*it, *row)) {
      f.routes.erase(it);
      return NO_ERROR;
    }
  }
  return ERROR_NOT_FOUND;
}

bool knownFamily(const MIB_IPINTERFACE_ROW& row) {
  return row.Family == AF_INET || row.Family == AF_INET6;
}

size_t textBytes(const std::string& text) { return (Widen(text).size() + 1) * sizeof(wchar_t); }

// Lays the adapters out as the system does: the records, then their texts.
ULONG listAdapters(FakeIpHelper& f, PIP_ADAPTER_ADDRESSES out, PULONG size) {
  size_t needed = f.adapters.size() * sizeof(IP_ADAPTER_ADDRESSES) + f.extra_size +
                  f.grow_per_call * (f.adapter_sizes.size() - 1);
  for (const AdapterInfo& a : f.adapters)
    needed += textBytes(a.FriendlyName) + textBytes(a.Description);
  if (*size < needed) {
    *size = f.overflow_without_size ? 0 : static_cast<ULONG>(needed);
    return ERROR_BUFFER_OVERFLOW;
  }
  auto* text = reinterpret_cast<wchar_t*>(out + f.adapters.size());
  auto put = [&text](const std::string& s) {
    const std::wstring w = Widen(s);
    wchar_t* at = text;
    std::memcpy(at, w.c_str(), (w.size() + 1) * sizeof(wchar_t));
    text += w.size() + 1;
    return at;
  };
  for (size_t i = 0; i < f.adapters.size(); ++i) {
    const AdapterInfo& a = f.adapters[i];
    IP_ADAPTER_ADDRESSES* r = out + i;
    std::memset(r, 0, sizeof *r);
    r->Length = sizeof *r;
    r->IfIndex = a.InterfaceIndex;
    r->Luid.Value = a.InterfaceLUID;
    r->OperStatus = static_cast<IF_OPER_STATUS>(a.OperStatus);
    r->IfType = a.IfType;
    r->FriendlyName = put(a.FriendlyName);
    r->Description = put(a.Description);
    r->Next = i + 1 < f.adapters.size() ? out + i + 1 : nullptr;
  }
  return NO_ERROR;
}

DWORD setAddress(FakeIpHelper& f, const MIB_UNICASTIPADDRESS_ROW* row) {
  f.set_addresses.push_back(*row);
  if (f.set_address_rc != NO_ERROR) return f.set_address_rc;
  for (MIB_UNICASTIPADDRESS_ROW& a : f.addresses) {
    if (!sameKey(a, *row)) continue;
    a = *row;
    if (f.dad_after_set) a.DadState = *f.dad_after_set;
  }
  return NO_ERROR;
}

DWORD getAddress(FakeIpHelper& f, PMIB_UNICASTIPADDRESS_ROW row) {
  if (f.get_address_rc != NO_ERROR) return f.get_address_rc;
  for (const MIB_UNICASTIPADDRESS_ROW& a : f.addresses) {
    if (sameKey(a, *row)) {
      *row = a;
      return NO_ERROR;
    }
  }
  return ERROR_NOT_FOUND;
}

DWORD setInterface(FakeIpHelper& f, PMIB_IPINTERFACE_ROW row) {
  f.set_interface_rows.push_back(*row);
  if (!knownFamily(*row)) return ERROR_INVALID_PARAMETER;
  if (f.set_interface_rc != NO_ERROR) return f.set_interface_rc;
  if (f.set_interface_sticks) f.interface_row = *row;
  return NO_ERROR;
}

}  // namespace

std::shared_ptr<const IpHelper> FakeIpHelper::Api() {
  auto api = std::make_shared<IpHelper>();
  api->GetAdaptersAddresses = [this](ULONG, ULONG, PVOID, PIP_ADAPTER_ADDRESSES out, PULONG size) {
    adapter_sizes.push_back(*size);
    if (adapters_rc != NO_ERROR) return adapters_rc;
    return listAdapters(*this, out, size);
  };
  api->GetIpForwardTable2 = [this](ADDRESS_FAMILY, PMIB_IPFORWARD_TABLE2* table) -> DWORD {
    if (routes_rc != NO_ERROR) return routes_rc;
    *table = newTable<MIB_IPFORWARD_TABLE2>(routes, &tables_out);
    return NO_ERROR;
  };
  api->InitializeIpForwardEntry = [this](PMIB_IPFORWARD_ROW2 row) {
    ++forward_rows_initialised;
    std::memset(row, 0, sizeof *row);
    row->ValidLifetime = kInfiniteLifetime;
    row->PreferredLifetime = kInfiniteLifetime;
    row->Loopback = TRUE;
    row->AutoconfigureAddress = TRUE;
    row->Publish = TRUE;
    row->Immortal = TRUE;
    row->SitePrefixLength = kIllegalPrefixLength;
    row->Metric = kIllegalMetric;
    row->Protocol = kIllegalProtocol;
  };
  api->CreateIpForwardEntry2 = [this](const MIB_IPFORWARD_ROW2* row) {
    return createRoute(*this, row);
  };
  api->DeleteIpForwardEntry2 = [this](const MIB_IPFORWARD_ROW2* row) {
    return deleteRoute(*this, row);
  };
  api->GetBestRoute2 = [this](NET_LUID*, NET_IFINDEX, const SOCKADDR_INET*,
                              const SOCKADDR_INET* destination, ULONG, PMIB_IPFORWARD_ROW2 route,
                              SOCKADDR_INET* source) {
    best_asked.push_back(*destination);
    if (best_rc == NO_ERROR) {
      *route = best_route;
      *source = best_source;
    }
    return best_rc;
  };
  api->GetUnicastIpAddressTable = [this](ADDRESS_FAMILY,
                                         PMIB_UNICASTIPADDRESS_TABLE* table) -> DWORD {
    ++address_tables_read;
    if (addresses_rc != NO_ERROR) return addresses_rc;
    *table = newTable<MIB_UNICASTIPADDRESS_TABLE>(addresses, &tables_out);
    return NO_ERROR;
  };
  api->InitializeUnicastIpAddressEntry = [this](PMIB_UNICASTIPADDRESS_ROW row) {
    ++address_rows_initialised;
    std::memset(row, 0, sizeof *row);
    row->PrefixOrigin = IpPrefixOriginUnchanged;
    row->SuffixOrigin = IpSuffixOriginUnchanged;
    row->OnLinkPrefixLength = kIllegalPrefixLength;
    row->ValidLifetime = kInfiniteLifetime;
    row->PreferredLifetime = kInfiniteLifetime;
    row->SkipAsSource = FALSE;
  };
  api->CreateUnicastIpAddressEntry = [this](const MIB_UNICASTIPADDRESS_ROW* row) -> DWORD {
    created_addresses.push_back(*row);
    if (row->OnLinkPrefixLength > 32 || row->ValidLifetime == 0 || row->PreferredLifetime == 0) {
      return ERROR_INVALID_PARAMETER;
    }
    // ERROR_OBJECT_ALREADY_EXISTS: someone else created it meanwhile.
    if (create_address_rc != NO_ERROR && create_address_rc != ERROR_OBJECT_ALREADY_EXISTS) {
      return create_address_rc;
    }
    MIB_UNICASTIPADDRESS_ROW added = *row;
    added.DadState = created_dad;
    addresses.push_back(added);
    return create_address_rc;
  };
  api->GetUnicastIpAddressEntry = [this](PMIB_UNICASTIPADDRESS_ROW row) {
    return getAddress(*this, row);
  };
  api->SetUnicastIpAddressEntry = [this](const MIB_UNICASTIPADDRESS_ROW* row) {
    return setAddress(*this, row);
  };
  api->GetIpInterfaceTable = [this](ADDRESS_FAMILY, PMIB_IPINTERFACE_TABLE* table) -> DWORD {
    if (interfaces_rc != NO_ERROR) return interfaces_rc;
    *table = newTable<MIB_IPINTERFACE_TABLE>(interfaces, &tables_out);
    return NO_ERROR;
  };
  api->InitializeIpInterfaceEntry = [this](PMIB_IPINTERFACE_ROW row) {
    ++interface_rows_initialised;
    std::memset(row, 0, sizeof *row);
    row->Family = AF_UNSPEC;
    row->InterfaceLuid.Value = 0x5A5A5A5A5A5A5A5A;  // "an unspecified value"
  };
  api->GetIpInterfaceEntry = [this](PMIB_IPINTERFACE_ROW row) -> DWORD {
    interface_asked.push_back(*row);
    if (!knownFamily(*row)) return ERROR_INVALID_PARAMETER;
    const DWORD rc = set_interface_rows.empty() ? get_interface_rc : get_interface_rc_after_set;
    if (rc == NO_ERROR) *row = interface_row;
    return rc;
  };
  api->SetIpInterfaceEntry = [this](PMIB_IPINTERFACE_ROW row) { return setInterface(*this, row); };
  api->ConvertInterfaceIndexToLuid = [this](NET_IFINDEX index, PNET_LUID luid) -> DWORD {
    auto it = luid_by_index.find(index);
    if (it == luid_by_index.end()) return ERROR_FILE_NOT_FOUND;
    luid->Value = it->second;
    return NO_ERROR;
  };
  api->ConvertInterfaceLuidToAlias = [this](const NET_LUID* luid, PWSTR alias,
                                            SIZE_T length) -> DWORD {
    auto it = alias_by_luid.find(luid->Value);
    if (it == alias_by_luid.end()) return ERROR_FILE_NOT_FOUND;
    if (it->second.size() >= length) return ERROR_NOT_ENOUGH_MEMORY;
    std::memcpy(alias, it->second.c_str(), (it->second.size() + 1) * sizeof(wchar_t));
    return NO_ERROR;
  };
  api->FreeMibTable = [this](PVOID table) {
    --tables_out;
    std::free(table);
  };
  return api;
}

MIB_IPFORWARD_ROW2 RouteRow(const std::string& destination, const std::string& next_hop,
                            uint32_t if_index, uint64_t luid, uint32_t metric,
                            ULONG valid_lifetime) {
  MIB_IPFORWARD_ROW2 row;
  std::memset(&row, 0, sizeof row);
  row.DestinationPrefix = AddressPrefix4(*IPPrefix::Parse(destination));
  row.NextHop = SockaddrInet4(*IPAddr::Parse(next_hop));
  row.InterfaceIndex = if_index;
  row.InterfaceLuid.Value = luid;
  row.Metric = metric;
  row.ValidLifetime = valid_lifetime;
  row.PreferredLifetime = valid_lifetime;
  return row;
}

MIB_IPINTERFACE_ROW InterfaceRow(uint64_t luid, uint32_t metric) {
  MIB_IPINTERFACE_ROW row;
  std::memset(&row, 0, sizeof row);
  row.Family = AF_INET;
  row.InterfaceLuid.Value = luid;
  row.Metric = metric;
  return row;
}

MIB_UNICASTIPADDRESS_ROW AddressRow(const std::string& address, uint8_t prefix_length,
                                    uint32_t if_index, uint64_t luid, NL_DAD_STATE dad) {
  MIB_UNICASTIPADDRESS_ROW row;
  std::memset(&row, 0, sizeof row);
  row.Address = SockaddrInet4(*IPAddr::Parse(address));
  row.OnLinkPrefixLength = prefix_length;
  row.InterfaceIndex = if_index;
  row.InterfaceLuid.Value = luid;
  row.DadState = dad;
  row.ValidLifetime = kInfiniteLifetime;
  row.PreferredLifetime = kInfiniteLifetime;
  return row;
}

}  // namespace brisdal::hostnet::testutil
