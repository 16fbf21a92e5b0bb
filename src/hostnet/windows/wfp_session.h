// The filter sets of wfp_filters.h applied to the base filtering engine: each change is
// one engine session and one transaction, so that a set is replaced with no moment under
// neither the old nor the new filters, and a failure leaves the set as it was.
//
// Before a set is written, this system's provider and sublayer are added (persistent;
// ones that exist already are kept). Replacing a set deletes every key the set can have
// and adds its filters; removing deletes them; a key that is not there is no failure.
// The sublayer and the provider go with the last set removed (while another set's filters
// are in the sublayer, the engine answers FWP_E_IN_USE and they stay), so that nothing of
// ours is left in the engine once the block is lifted and the tunnel gone.
//
// Errors: "winnet: FwpmEngineOpen0: %w", "winnet: FwpmProviderAdd0: %w",
// "winnet: FwpmSubLayerAdd0: %w", "winnet: FwpmSubLayerDeleteByKey0: %w",
// "winnet: FwpmProviderDeleteByKey0: %w", "winnet: FwpmTransactionBegin0: %w",
// "winnet: FwpmFilterDeleteByKey0: %w", "winnet: FwpmFilterAdd0 %q: %w" (the filter's
// name), "winnet: FwpmTransactionCommit0: %w", "winnet: FwpmFilterGetByKey0: %w"; each
// cause is the call's result code as a WinError.
//
// Thread-safety: no state beyond the WfpApi passed in; callers serialise their changes.
#pragma once

#include <cstdint>

#include "base/error.h"
#include "hostnet/windows/wfp_api.h"
#include "hostnet/windows/wfp_filters.h"

namespace brisdal::hostnet {

Error ReplaceFilterSet(const WfpApi& api, const wfp::FilterSet& set);
Error RemoveFilterSet(const WfpApi& api, uint8_t set);
// Whether the set's first filter is in the engine.
Result<bool> FilterSetPresent(const WfpApi& api, uint8_t set);

}  // namespace brisdal::hostnet
