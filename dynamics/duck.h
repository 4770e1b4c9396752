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

// duck_step on lanes (V floats, I int32s), one key on each, its branches as
// selects; k becomes the gain. (Lanes pass by reference: wide ones by value
// would take another calling convention.)
template <class V, class I>
struct duck_lanes {
  V d, c, one, rest, floor;
  I bigmask, absmask;
  duck_lanes(float depth, float coef)
      : d(V{} + depth), c(V{} + coef), one(V{} + 1.0f), rest(V{} + (1.0f - coef)), floor(V{} + duck_floor),
        bigmask(I{} + (std::int32_t)brisolde::exp_mask), absmask(I{} + 0x7fffffff) {}
  static __attribute__((always_inline)) void select(const I& m, const V& a, const V& b, V& r) {
    r = (V)(((I)a & m) | ((I)b & ~m));
  }
  __attribute__((always_inline)) void step(V& k, V& env, V& gain) const {
    I kb = (I)k;
    kb = kb & ~((kb & bigmask) == bigmask);
    const V a = (V)(kb & absmask) * d + floor;
    V e = env * c;
    select(a > e, a, e, e);
    env = e;
    V capped;
    select(e > one, one, e, capped);
    const V target = capped / e;
    gain = target * rest + c * gain;
    k = gain;
  }
};

// What the lanes leave of a block (done samples in) of w keys, one by one.
inline void duck_finish(int w, int done, float depth, float coef, float* env, float* gain, const float* const* in,
                        float* const* out, int n) {
  for (int q = 0; q < w; q++)
    for (int i = done; i < n; i++) out[q][i] = duck_step(in[q][i], depth, coef, env[q], gain[q]);
}

// One block of four keys side by side, key k on lane k, each with its own
// envelope and gain. Key k gives duck_step's bits on in[k], out[k], env[k],
// gain[k]: no operation meets a NaN (the keys' are silenced first).
inline void duck_run4(float depth, float coef, float* env, float* gain, const float* const* in, float* const* out,
                      int n) {
  using brisolde::lanes4;
  struct {
    lanes4 env, gain;
  } s = {brisolde::load4(env), brisolde::load4(gain)};
  const duck_lanes<lanes4, brisolde::lanes4i> lanes(depth, coef);
  const int done = brisolde::across4(in, out, n, s, [&](lanes4 k, auto& s) {
    lanes.step(k, s.env, s.gain);
    return k;
  });
  brisolde::store4(env, s.env);
  brisolde::store4(gain, s.gain);
  duck_finish(4, done, depth, coef, env, gain, in, out, n);
}

#ifdef BRISOLDE_WIDE
// Eight keys where the processor has AVX2 (the caller asks wide_lanes()).
BRISOLDE_WIDE_TARGET inline void duck_run8(float depth, float coef, float* env, float* gain, const float* const* in,
                                           float* const* out, int n) {
  using brisolde::lanes8;
  struct {
    lanes8 env, gain;
  } s = {brisolde::load8(env), brisolde::load8(gain)};
  const duck_lanes<lanes8, brisolde::lanes8i> lanes(depth, coef);
  const int done = brisolde::across8(in, out, n, s, [&](lanes8 k, auto& s) BRISOLDE_WIDE_STEP {
    lanes.step(k, s.env, s.gain);
    return k;
  });
  brisolde::store8(env, s.env);
  brisolde::store8(gain, s.gain);
  duck_finish(8, done, depth, coef, env, gain, in, out, n);
}
#endif
