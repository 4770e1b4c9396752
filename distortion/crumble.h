// The arithmetic of crumbler~: a coarse 8-bit level of each sample with bit 5
// inverted, a one-pole high-pass on that wet signal and the dry/wet mix.
// Host-free; single precision in the order written, so every build gives the
// same bits.
#pragma once

#include "brisolde.h"

#include <cstdint>

inline constexpr float crumble_scale = 42.666f;         // 0x422AA9FC: grid step about 0.0234
inline constexpr float crumble_offset = 128.0f;         // re-centres the level into a byte
inline constexpr float crumble_wet_scale = 0.005f;      // 0x3BA3D70A
inline constexpr float crumble_corner = 251.32742f;     // 0x437B53D2: 2 pi 40 Hz, one step up
inline constexpr float crumble_default_gate = 128.2f;   // 0x43003333: noisegate 0.2

// Truncation toward zero; anything outside the int32 range (infinities and
// NaN too) gives INT32_MIN, as the processor's own conversion does. A plain
// cast of such a value would be undefined.
inline std::int32_t crumble_trunc(float s) {
  if (s >= -2147483648.0f && s < 2147483648.0f) return static_cast<std::int32_t>(s);
  return INT32_MIN;
}

// The wet level of one sample, -160 to 95: the low byte of the scaled and
// offset sample with bit 5 inverted, less 160 so that the zero step gives 0.
inline int crumble_level(float x, float gate) {
  float s = x * crumble_scale + gate;
  std::uint32_t byte = static_cast<std::uint32_t>(crumble_trunc(s)) & 0xFFu;
  return static_cast<int>(byte ^ 0x20u) - 160;
}

// Pole of the high-pass, corner near 40 Hz at any sample rate. Below about
// 251 Hz the formula passes 0, and below 126 Hz -1, where the filter would
// blow up; the pole it approximates, exp(-251.3 / sr), tends to 0 there, so
// 0 it stays: the wet path becomes a first difference.
inline float crumble_pole(float sr) {
  float p = -crumble_corner / sr + 1.0f;
  return p >= 0.0f ? p : 0.0f;
}

// Clamp into 0 to 1; a NaN passes through (the callers ignore NaN first).
inline float crumble_unit(float v) { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); }

// One block. With wet exactly 0 the output is a copy of the input and `last`
// is kept. Otherwise `last` is the high-pass state in and out, stored as 0
// when it ends the block tiny, huge, infinite or NaN. `in` may equal `out`.
void crumble_block(const float* in, float* out, int n, float dry, float wet, float gate,
                   float pole, float& last);
