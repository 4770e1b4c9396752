// crumbler~'s arithmetic: a coarse 8-bit level of each sample with bit 5
// inverted, a one-pole high-pass on that wet signal and the dry/wet mix.
// Host-free; single precision in the order written, so every build gives the
// same bits.
#pragma once

#include <cstdint>

#include "brisolde.h"
#include "lanes.h"

namespace brisolde::distortion::crumbler {

inline constexpr float scale = 42.666f;         // 0x422AA9FC: grid step about 0.0234
inline constexpr float offset = 128.0f;         // re-centres the level into a byte
inline constexpr float wet_scale = 0.005f;      // 0x3BA3D70A
inline constexpr float corner = 251.32742f;     // 0x437B53D2: 2 pi 40 Hz, one step up
inline constexpr float default_gate = 128.2f;   // 0x43003333: noisegate 0.2
inline constexpr std::uint32_t byte_mask = 0xFFu;
inline constexpr std::uint32_t inverted_bit = 0x20u;  // bit 5
inline constexpr int level_zero = 160;          // the zero step's byte, with bit 5 inverted
inline constexpr float int32_limit = 2147483648.0f;  // 2^31

// Truncation toward zero; anything outside the int32 range (infinities and
// NaN too) gives INT32_MIN, as the processor's own conversion does. A plain
// cast of such a value would be undefined.
inline std::int32_t truncate(float s) {
  if (s >= -int32_limit && s < int32_limit) return static_cast<std::int32_t>(s);
  return INT32_MIN;
}

// The wet level of one sample, -160 to 95: the low byte of the scaled and
// offset sample with bit 5 inverted, less 160 so that the zero step gives 0.
inline int level(float x, float gate) {
  float s = x * scale + gate;
  std::uint32_t byte = static_cast<std::uint32_t>(truncate(s)) & byte_mask;
  return static_cast<int>(byte ^ inverted_bit) - level_zero;
}

// Pole of the high-pass, corner near 40 Hz at any sample rate. Below about
// 251 Hz the formula passes 0, and below 126 Hz -1, where the filter would
// blow up; the pole it approximates, exp(-251.3 / sr), tends to 0 there, so
// 0 it stays: the wet path becomes a first difference.
inline float pole(float sr) {
  float p = -corner / sr + 1.0f;
  return p >= 0.0f ? p : 0.0f;
}

// Clamp into 0 to 1; a NaN passes through (the callers ignore NaN first).
inline float unit(float v) { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); }

// What every channel shares, as the object holds it: the dry and wet gains,
// the gate (where the zero step lies) and the high-pass pole. Each channel's
// own state is its high-pass's last value, a float (0 when cleared).
struct settings {
  float dry, wet, gate, pole;
};

// The gains of a mix (clamped into 0 to 1 first): mix 0 is a clean copy.
inline float dry_of(float m) { return 1.0f - m; }
inline float wet_of(float m) { return wet_scale * m; }

// One block. With wet exactly 0 the output is a copy of the input and `last`
// is kept. Otherwise `last` is the high-pass state in and out, stored as 0
// when it ends the block tiny, huge, infinite or NaN. `in` may equal `out`.
void block(const float* in, float* out, int n, const settings& s, float& last);

// One block of four channels side by side, channel k on lane k: the high-pass
// of each sample waits on the one before, and four of them share that wait.
// Channel k gives block's bits on in[k], out[k], last[k]. No operation of
// the chain meets two NaNs (the level of a NaN is a number, the states stay
// finite), so the lanes pass on the NaN the one-by-one form does.
void block4(const float* const* in, float* const* out, int n, const settings& s, float* last);

#ifdef BRISOLDE_WIDE
// Eight channels where the processor has AVX2 (the caller asks brisolde::cpu::wide()).
void block8(const float* const* in, float* const* out, int n, const settings& s, float* last);
#endif

// nch channels of n samples each, channel after channel in in and out (which
// may be the same), last[c] the state of channel c: eight (wide, where the
// processor has AVX2) or four channels at a time on lanes, the rest one by one.
void channels(const float* in, float* out, int nch, int n, const settings& s, float* last, bool wide);

}  // namespace brisolde::distortion::crumbler
