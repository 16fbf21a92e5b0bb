// FakeIpHelper: an IpHelper over tables held in the test, recording the writes made to
// them, for the calls Wine does not implement (route, address and interface writes,
// GetBestRoute2) and the failures a real host gives only rarely. One thread at a time.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hostnet/types.h"
#include "hostnet/windows/ip_helper.h"

namespace brisdal::hostnet::testutil {

struct FakeIpHelper {
  // GetAdaptersAddresses: lists adapters into the caller's buffer; a buffer smaller than
  // the list (plus extra_size, and grow_per_call for each call made before) is answered
  // with ERROR_BUFFER_OVERFLOW and the size needed (0 when overflow_without_size).
  std::vector<AdapterInfo> adapters;
  ULONG adapters_rc = NO_ERROR;
  ULONG extra_size = 0;
  ULONG grow_per_call = 0;
  bool overflow_without_size = false;
  std::vector<ULONG> adapter_sizes;  // the buffer size of each call

  // The IPv4 forwarding table, and the rows handed to create and delete. As IP Helper
  // does, a create refuses a row that did not start from InitializeIpForwardEntry's (its
  // Loopback, AutoconfigureAddress, Publish and Immortal TRUE, lifetimes not 0) or whose
  // metric and protocol were left at the initialiser's illegal values
  // (ERROR_INVALID_PARAMETER), and one whose key (destination prefix, next hop and
  // interface) a row of the table has, whatever its metric (ERROR_OBJECT_ALREADY_EXISTS);
  // a delete removes the row of that key (ERROR_NOT_FOUND when there is none). The rc
  // fields, when set, are answered instead.
  std::vector<MIB_IPFORWARD_ROW2> routes;
  DWORD routes_rc = NO_ERROR;
  std::vector<MIB_IPFORWARD_ROW2> created_routes;
  DWORD create_route_rc = NO_ERROR;
  std::vector<MIB_IPFORWARD_ROW2> deleted_routes;
  DWORD delete_route_rc = NO_ERROR;

  // GetBestRoute2's answer: ERROR_NOT_SUPPORTED unless set, as under Wine.
  DWORD best_rc = ERROR_NOT_SUPPORTED;
  MIB_IPFORWARD_ROW2 best_route{};
  SOCKADDR_INET best_source{};
  std::vector<SOCKADDR_INET> best_asked;  // the destinations asked for

  // The IPv4 unicast address table. A create refuses (ERROR_INVALID_PARAMETER) a row whose
  // on-link prefix length was left at InitializeUnicastIpAddressEntry's illegal value or
  // whose lifetimes are 0. A created address is added with created_dad (also
  // when create_address_rc is ERROR_OBJECT_ALREADY_EXISTS: another hand created it); a
  // written one takes the row as written, with its DAD state replaced by dad_after_set
  // when that is set (an address Windows keeps tentative).
  std::vector<MIB_UNICASTIPADDRESS_ROW> addresses;
  DWORD addresses_rc = NO_ERROR;
  std::vector<MIB_UNICASTIPADDRESS_ROW> created_addresses;
  DWORD create_address_rc = NO_ERROR;
  NL_DAD_STATE created_dad = IpDadStateTentative;
  DWORD get_address_rc = NO_ERROR;
  std::vector<MIB_UNICASTIPADDRESS_ROW> set_addresses;
  DWORD set_address_rc = NO_ERROR;
  std::optional<NL_DAD_STATE> dad_after_set;
  int address_tables_read = 0;

  // The interface's IPv4 row; a write that does not stick leaves it as it was. Get and
  // Set refuse (ERROR_INVALID_PARAMETER) a row whose family is neither AF_INET nor
  // AF_INET6, as InitializeIpInterfaceEntry's AF_UNSPEC is.
  MIB_IPINTERFACE_ROW interface_row{};
  DWORD get_interface_rc = NO_ERROR;
  DWORD get_interface_rc_after_set = NO_ERROR;
  std::vector<MIB_IPINTERFACE_ROW> interface_asked;  // the rows handed to Get
  std::vector<MIB_IPINTERFACE_ROW> set_interface_rows;
  DWORD set_interface_rc = NO_ERROR;
  bool set_interface_sticks = true;

  // GetIpInterfaceTable's rows; ERROR_NOT_SUPPORTED unless set, as under Wine.
  std::vector<MIB_IPINTERFACE_ROW> interfaces;
  DWORD interfaces_rc = ERROR_NOT_SUPPORTED;

  // How many rows each initialiser was handed.
  int forward_rows_initialised = 0;
  int address_rows_initialised = 0;
  int interface_rows_initialised = 0;

  std::map<uint32_t, uint64_t> luid_by_index;
  std::map<uint64_t, std::wstring> alias_by_luid;

  int tables_out = 0;  // tables handed out and not freed

  std::shared_ptr<const IpHelper> Api();
};

MIB_IPFORWARD_ROW2 RouteRow(const std::string& destination, const std::string& next_hop,
                            uint32_t if_index, uint64_t luid, uint32_t metric,
                            ULONG valid_lifetime = kInfiniteLifetime);
// An interface row with the LUID and interface metric given.
MIB_IPINTERFACE_ROW InterfaceRow(uint64_t luid, uint32_t metric);
MIB_UNICASTIPADDRESS_ROW AddressRow(const std::string& address, uint8_t prefix_length,
                                    uint32_t if_index, uint64_t luid,
                                    NL_DAD_STATE dad = IpDadStatePreferred);

}  // namespace brisdal::hostnet::testutil
