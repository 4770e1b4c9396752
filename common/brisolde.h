// Small pieces every module of the library shares: the export marker, the
// version, and the bit tests on 32-bit floats that the host also uses.
#pragma once

#include <cstdint>
#include <cstring>

#if defined(_WIN32)
#define BRISOLDE_EXPORT extern "C" __declspec(dllexport)
#else
#define BRISOLDE_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace brisolde {

inline constexpr const char* version = "1.0";

inline std::uint32_t bits_of(float f) {
  std::uint32_t u;
  std::memcpy(&u, &f, sizeof u);
  return u;
}

inline float float_of(std::uint32_t u) {
  float f;
  std::memcpy(&f, &u, sizeof f);
  return f;
}

// Bits 29 and 30: the two highest bits of the exponent field.
inline constexpr std::uint32_t exp_mask = 0x60000000u;

// Both set: magnitude 2^65 or more, infinity or NaN.
inline bool is_big(float f) { return (bits_of(f) & exp_mask) == exp_mask; }
// Both clear: magnitude below 2^-63, zero or denormal.
inline bool is_small(float f) { return (bits_of(f) & exp_mask) == 0; }
// Either: the host's big-or-small test.
inline bool is_big_or_small(float f) {
  std::uint32_t e = bits_of(f) & exp_mask;
  return e == 0 || e == exp_mask;
}

}  // namespace brisolde
