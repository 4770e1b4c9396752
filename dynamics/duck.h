// Ducking gain: a peak follower with instant attack and exponential release
// on the scaled key, turned into a gain that holds gain times peak at 1 and
// smoothed by a one-pole low-pass with the release's coefficient. Host-free;
// single precision in the order written.
#pragma once

#include "brisolde.h"
#include "lanes.h"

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

// One block of four keys side by side, key k on lane k, each with its own
// envelope and gain: duck_step's operations lane by lane, its branches as
// selects. Key k gives duck_step's bits on in[k], out[k], env[k], gain[k].
inline void duck_run4(float depth, float coef, float* env, float* gain, const float* const* in, float* const* out,
                      int n) {
  struct {
    brisolde::lanes4 env, gain;
  } s = {brisolde::load4(env), brisolde::load4(gain)};
  using brisolde::lanes4;
  using brisolde::lanes4i;
  const std::int32_t big = (std::int32_t)brisolde::exp_mask;
  const lanes4i bigmask = {big, big, big, big}, absmask = {0x7fffffff, 0x7fffffff, 0x7fffffff, 0x7fffffff};
  const lanes4 d = brisolde::splat4(depth), c = brisolde::splat4(coef), one = brisolde::splat4(1.0f),
               rest = brisolde::splat4(1.0f - coef), floor = brisolde::splat4(duck_floor);
  auto select = [](lanes4i m, lanes4 a, lanes4 b) { return (lanes4)(((lanes4i)a & m) | ((lanes4i)b & ~m)); };
  const int done = brisolde::across4(in, out, n, s, [&](lanes4 k, auto& s) {
    lanes4i kb = (lanes4i)k;
    kb = kb & ~((kb & bigmask) == bigmask);
    lanes4 a = (lanes4)(kb & absmask) * d + floor;
    lanes4 e = s.env * c;
    e = select(a > e, a, e);
    s.env = e;
    lanes4 target = select(e > one, one, e) / e;
    s.gain = target * rest + c * s.gain;
    return s.gain;
  });
  brisolde::store4(env, s.env);
  brisolde::store4(gain, s.gain);
  for (int q = 0; q < 4; q++)
    for (int i = done; i < n; i++) out[q][i] = duck_step(in[q][i], depth, coef, env[q], gain[q]);
}
