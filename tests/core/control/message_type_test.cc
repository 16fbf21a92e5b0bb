/*
 * Checks all 256 one-byte codes: 0x01 to 0x09 are control types, and 0x10, 0x20 and 0x21 are valid
 * without being control types.
 */
#include "core/control/message_type.h"

#include <gtest/gtest.h>

namespace brisdal::control {
namespace {

TEST(MessageType, ClassifiesEveryCode) {
  for (int code = 0; code <= 0xff; code++) {
    const auto type = static_cast<MessageType>(code);
    const bool control = code >= 0x01 && code <= 0x09;
    const bool valid = control || code == 0x10 || code == 0x20 || code == 0x21;
    EXPECT_EQ(IsControl(type), control) << code;
    EXPECT_EQ(IsValidType(type), valid) << code;
  }
}

}  // namespace
}  // namespace brisdal::control
