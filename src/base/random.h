// Random bytes from the system's CSPRNG (OpenSSL's DRBG, seeded by the kernel).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "base/bytes.h"
#include "base/error.h"

namespace brisdal {

// Fills out with random bytes; error "crypto/rand: %v" when the generator fails.
Error RandomFill(std::span<uint8_t> out);
Result<Bytes> RandomBytes(size_t n);

}  // namespace brisdal
