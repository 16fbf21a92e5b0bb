// Network byte order reads and writes of fixed-width fields: the protocol's and IP's.
//
// Callers check lengths first; these helpers read and write exactly sizeof(T) bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace brisdal {

template <class T>
void PutBigEndian(uint8_t* out, T value) {
  static_assert(std::is_unsigned_v<T> && sizeof(T) > 1);
  for (size_t i = sizeof(T); i-- > 0;) {
    out[i] = static_cast<uint8_t>(value);
    value = static_cast<T>(value >> 8);
  }
}

template <class T>
T GetBigEndian(const uint8_t* in) {
  static_assert(std::is_unsigned_v<T> && sizeof(T) > 1);
  T value = 0;
  for (size_t i = 0; i < sizeof(T); i++) value = static_cast<T>((value << 8) | in[i]);
  return value;
}

}  // namespace brisdal
