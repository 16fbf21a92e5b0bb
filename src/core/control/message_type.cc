/*
 * Classifies type codes by range and by list; the range test relies on the control codes being
 * contiguous.
 */
#include "core/control/message_type.h"

namespace brisdal::control {

bool IsControl(MessageType type) {
  return type >= MessageType::kAuth && type <= MessageType::kClose;
}

bool IsValidType(MessageType type) {
  return IsControl(type) || type == MessageType::kData || type == MessageType::kReserved20 ||
         type == MessageType::kReserved21;
}

}  // namespace brisdal::control
