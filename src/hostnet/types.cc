/*
 * Names a duplicate-address-detection state for text output; an unlisted number stays visible, so
 * 7 gives "DadState(7)".
 */
#include "hostnet/types.h"

#include "base/errorf.h"

namespace brisdal::hostnet {

std::string DadStateName(uint32_t dad_state) {
  switch (dad_state) {
    case kDadInvalid: return "Invalid";
    case kDadTentative: return "Tentative";
    case kDadDuplicate: return "Duplicate";
    case kDadDeprecated: return "Deprecated";
    case kDadPreferred: return "Preferred";
    default: return Sprintf("DadState(%d)", dad_state);
  }
}

}  // namespace brisdal::hostnet
