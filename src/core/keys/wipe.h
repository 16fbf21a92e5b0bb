// Overwriting key material with zeros in a way the compiler cannot drop.
#pragma once

#include <cstdint>
#include <span>

namespace brisdal::keys {

void Wipe(std::span<uint8_t> secret);

}  // namespace brisdal::keys
