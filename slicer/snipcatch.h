// snipcatch~'s arithmetic: the fades at a slice's boundaries and the laws of
// its envelope and hold-off. Host-free; single precision in the order
// written, each fade's cosine and the envelope's exponential in double.
#pragma once

#include <cstdint>

#include "slices.h"

namespace brisolde::slicer {

inline constexpr int fadeout_length = 64;
inline constexpr int fadeout_ramp = 56;  // the last eight entries are exactly 0
inline constexpr std::uint32_t fadeout_step_bits = 0x3D65C8FAu;  // the float nearest pi / 56
inline constexpr float fadein_pi = 3.1415927f;     // 0x40490FDB
inline constexpr float ms_per_second = 1000.0f;
inline constexpr double holdoffs_per_second = 14.0;
inline constexpr double holdoff_max = 1e15;  // blocks; no host runs at such rates

// Half a raised-cosine period over 56 steps, then eight zeros.
void fill_fadeout(float* table);

// The envelope's per-block factor for a time constant of `tau` ms: three
// float steps, the exponential in double.
float decay_factor(float sr, float oneovern, float tau);

// Blocks in about 1/14 of a second, at least 1.
std::int64_t holdoff_blocks(float sr, int n);

// Fade-in gain of entry i of the N pre-buffered samples before an onset:
// 0 at i = 0, just under 1 at i = N - 1.
float fadein_gain(int N, int i);

}  // namespace brisolde::slicer
