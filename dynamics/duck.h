// Ducking gain: a peak follower with instant attack and exponential release
// on the scaled key, turned into a gain that holds gain times peak at 1 and
// smoothed by a one-pole low-pass with the release's coefficient. Host-free;
// single precision in the order written.
#pragma once

#include "brisolde.h"

inline constexpr float duck_depth_scale = 20.0f;
inline constexpr float duck_floor = 1e-9f;  // keeps the envelope above 0 for the division

// A control value clamped into 0..1 (NaN comes through; callers reject it first).
inline float duck_clamp(float v) {
  if (v < 0.0f) return 0.0f;
  if (v > 1.0f) return 1.0f;
  return v;
}

// The per-sample coefficient for a response r (0..1) at sample rate sr:
// a time constant of 20 ms plus 200 ms per unit of response.
float duck_coef(float r, float sr);

// One key sample: updates the envelope and the gain, returns the new gain.
inline float duck_step(float k, float depth, float coef, float& env, float& gain) {
  if (brisolde::is_big(k)) k = 0.0f;  // huge, infinite and NaN keys count as silence
  float a = brisolde::float_of(brisolde::bits_of(k) & 0x7fffffffu) * depth + duck_floor;
  float e = env * coef;
  if (a > e) e = a;
  env = e;
  float target = (e > 1.0f ? 1.0f : e) / e;  // exactly 1 up to e = 1
  gain = target * (1.0f - coef) + coef * gain;
  return gain;
}
