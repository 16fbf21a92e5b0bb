// IpHelper: the IP Helper calls (iphlpapi.dll) the Windows back end makes, as a table of
// functions. SystemIpHelper() fills it with the system's own; tests fill it with fakes,
// since Wine implements the reads but aborts the process on most writes.
//
// Each entry has the signature of the call it stands for and returns that call's result
// code (NO_ERROR on success). These calls report failure by that code and leave the
// thread's last error as it was, so the code is what the back end turns into errors.
//
// A row handed to a Create or Set call starts from the platform's initialiser
// (InitializeIpForwardEntry, InitializeUnicastIpAddressEntry, InitializeIpInterfaceEntry),
// as Microsoft documents they must: it gives the fields a row must carry (infinite
// lifetimes, the route's Loopback, AutoconfigureAddress, Publish and Immortal, "unchanged"
// origins) and marks the ones the caller must set. The back end then sets only what it
// means to. Wine aborts on the initialisers as on the writes.
// MibTable owns a table a call returned and releases it with the table's FreeMibTable.
//
// Thread-safety: the system's calls may be made from any number of threads at once; a
// fake documents its own.
#pragma once

// clang-format off
#include <winsock2.h>
#include <ws2ipdef.h>
#include <iphlpapi.h>
#include <netioapi.h>
// clang-format on

#include <functional>
#include <span>
#include <type_traits>
#include <utility>

namespace brisdal::hostnet {

struct IpHelper {
  std::function<ULONG(ULONG family, ULONG flags, PVOID reserved, PIP_ADAPTER_ADDRESSES addresses,
                      PULONG size)>
      GetAdaptersAddresses;
  std::function<DWORD(ADDRESS_FAMILY family, PMIB_IPFORWARD_TABLE2* table)> GetIpForwardTable2;
  std::function<void(PMIB_IPFORWARD_ROW2 row)> InitializeIpForwardEntry;
  std::function<DWORD(const MIB_IPFORWARD_ROW2* row)> CreateIpForwardEntry2;
  std::function<DWORD(const MIB_IPFORWARD_ROW2* row)> DeleteIpForwardEntry2;
  std::function<DWORD(NET_LUID* luid, NET_IFINDEX index, const SOCKADDR_INET* source,
                      const SOCKADDR_INET* destination, ULONG sort_options,
                      PMIB_IPFORWARD_ROW2 best_route, SOCKADDR_INET* best_source)>
      GetBestRoute2;
  std::function<DWORD(ADDRESS_FAMILY family, PMIB_UNICASTIPADDRESS_TABLE* table)>
      GetUnicastIpAddressTable;
  std::function<void(PMIB_UNICASTIPADDRESS_ROW row)> InitializeUnicastIpAddressEntry;
  std::function<DWORD(const MIB_UNICASTIPADDRESS_ROW* row)> CreateUnicastIpAddressEntry;
  std::function<DWORD(PMIB_UNICASTIPADDRESS_ROW row)> GetUnicastIpAddressEntry;
  std::function<DWORD(const MIB_UNICASTIPADDRESS_ROW* row)> SetUnicastIpAddressEntry;
  std::function<DWORD(ADDRESS_FAMILY family, PMIB_IPINTERFACE_TABLE* table)> GetIpInterfaceTable;
  std::function<void(PMIB_IPINTERFACE_ROW row)> InitializeIpInterfaceEntry;
  std::function<DWORD(PMIB_IPINTERFACE_ROW row)> GetIpInterfaceEntry;
  std::function<DWORD(PMIB_IPINTERFACE_ROW row)> SetIpInterfaceEntry;
  std::function<DWORD(NET_IFINDEX index, PNET_LUID luid)> ConvertInterfaceIndexToLuid;
  std::function<DWORD(const NET_LUID* luid, PWSTR alias, SIZE_T length)>
      ConvertInterfaceLuidToAlias;
  std::function<void(PVOID table)> FreeMibTable;
};

// The table of the system's calls.
IpHelper SystemIpHelper();

// Owns the table (MIB_IPFORWARD_TABLE2, MIB_UNICASTIPADDRESS_TABLE, MIB_IPINTERFACE_TABLE) a call writes to
// Out(), and frees it once, when it goes. Neither copyable nor movable.
template <class Table>
class MibTable {
 public:
  explicit MibTable(const IpHelper& api) : api_(api) {}
  MibTable(const MibTable&) = delete;
  MibTable& operator=(const MibTable&) = delete;
  ~MibTable() {
    if (table_ != nullptr) api_.FreeMibTable(table_);
  }

  Table** Out() { return &table_; }
  // The rows; none while no table was written.
  auto Rows() const {
    using Row = std::remove_reference_t<decltype(table_->Table[0])>;
    if (table_ == nullptr) return std::span<const Row>();
    return std::span<const Row>(table_->Table, table_->NumEntries);
  }

 private:
  const IpHelper& api_;
  Table* table_ = nullptr;
};

}  // namespace brisdal::hostnet
