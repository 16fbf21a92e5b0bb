#include "hostnet/windows/ip_helper.h"

namespace brisdal::hostnet {

IpHelper SystemIpHelper() {
  return IpHelper{
      .GetAdaptersAddresses = ::GetAdaptersAddresses,
      .GetIpForwardTable2 = ::GetIpForwardTable2,
      .InitializeIpForwardEntry = ::InitializeIpForwardEntry,
      .CreateIpForwardEntry2 = ::CreateIpForwardEntry2,
      .DeleteIpForwardEntry2 = ::DeleteIpForwardEntry2,
      .GetBestRoute2 = ::GetBestRoute2,
      .GetUnicastIpAddressTable = ::GetUnicastIpAddressTable,
      .InitializeUnicastIpAddressEntry = ::InitializeUnicastIpAddressEntry,
      .CreateUnicastIpAddressEntry = ::CreateUnicastIpAddressEntry,
      .GetUnicastIpAddressEntry = ::GetUnicastIpAddressEntry,
      .SetUnicastIpAddressEntry = ::SetUnicastIpAddressEntry,
      .GetIpInterfaceTable = ::GetIpInterfaceTable,
      .InitializeIpInterfaceEntry = ::InitializeIpInterfaceEntry,
      .GetIpInterfaceEntry = ::GetIpInterfaceEntry,
      .SetIpInterfaceEntry = ::SetIpInterfaceEntry,
      .ConvertInterfaceIndexToLuid = ::ConvertInterfaceIndexToLuid,
      .ConvertInterfaceLuidToAlias = ::ConvertInterfaceLuidToAlias,
      .FreeMibTable = ::FreeMibTable,
  };
}

}  // namespace brisdal::hostnet
