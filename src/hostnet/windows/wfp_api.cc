#include "hostnet/windows/wfp_api.h"

namespace brisdal::hostnet {

WfpApi SystemWfp() {
  return WfpApi{
      .FwpmEngineOpen0 = ::FwpmEngineOpen0,
      .FwpmEngineClose0 = ::FwpmEngineClose0,
      .FwpmTransactionBegin0 = ::FwpmTransactionBegin0,
      .FwpmTransactionCommit0 = ::FwpmTransactionCommit0,
      .FwpmTransactionAbort0 = ::FwpmTransactionAbort0,
      .FwpmProviderAdd0 = ::FwpmProviderAdd0,
      .FwpmProviderDeleteByKey0 = ::FwpmProviderDeleteByKey0,
      .FwpmSubLayerAdd0 = ::FwpmSubLayerAdd0,
      .FwpmSubLayerDeleteByKey0 = ::FwpmSubLayerDeleteByKey0,
      .FwpmFilterAdd0 = ::FwpmFilterAdd0,
      .FwpmFilterDeleteByKey0 = ::FwpmFilterDeleteByKey0,
      .FwpmFilterGetByKey0 = ::FwpmFilterGetByKey0,
      .FwpmFreeMemory0 = ::FwpmFreeMemory0,
  };
}

}  // namespace brisdal::hostnet
