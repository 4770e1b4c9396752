// duck~'s ducking gain: a peak follower with instant attack and exponential
// release on the scaled key, turned into a gain that holds gain times peak at
// 1 and smoothed by a one-pole low-pass with the release's coefficient.
// Host-free; single precision in the order written (the coefficient's
// exponential in double).
#pragma once

#include <cstdint>

#include "brisolde.h"
#include "lanes.h"

namespace brisolde::dynamics::duck {

inline constexpr float depth_scale = 20.0f;   // a depth of 1 scales the key by 20
inline constexpr float key_floor = 1e-9f;     // keeps the envelope above 0 for the division
inline constexpr float release_ms = 20.0f;    // the time constant at response 0
inline constexpr float response_ms = 200.0f;  // and what each unit of response adds
inline constexpr float default_response = 0.3f;
inline constexpr std::uint32_t magnitude_bits = 0x7fffffffu;  // all but the sign

// One key's state: the peak envelope of the scaled key and the smoothed gain
// (the last output sample). Both 0 when cleared.
struct channel {
  float x_env;
  float x_gain;
  void clear() { x_env = x_gain = 0.0f; }
};

// A control value clamped into 0..1 (NaN comes through; callers reject it first).
inline float clamp(float v) {
  if (v < 0.0f) return 0.0f;
  if (v > 1.0f) return 1.0f;
  return v;
}

// The per-sample coefficient for a response r (0..1) at sample rate sr:
// a time constant of 20 ms plus 200 ms per unit of response.
float coef(float r, float sr);

// One key sample: updates the envelope and the gain, returns the new gain.
inline float step(float k, float depth, float coef, float& env, float& gain) {
  if (is_big(k)) k = 0.0f;  // huge, infinite and NaN keys count as silence
  float a = float_of(bits_of(k) & magnitude_bits) * depth + key_floor;
  float e = env * coef;
  if (a > e) e = a;
  env = e;
  float target = (e > 1.0f ? 1.0f : e) / e;  // exactly 1 up to e = 1
  gain = target * (1.0f - coef) + coef * gain;
  return gain;
}

// step on lanes (V floats, I int32s), one key on each, its branches as
// selects; k becomes the gain. (Lanes pass by reference: wide ones by value
// would take another calling convention.)
template <class V, class I>
struct lanes {
  V d, c, one, rest, floor;
  I bigmask, absmask;
  lanes(float depth, float coef)
      : d(V{} + depth), c(V{} + coef), one(V{} + 1.0f), rest(V{} + (1.0f - coef)), floor(V{} + key_floor),
        bigmask(I{} + (std::int32_t)exp_mask), absmask(I{} + (std::int32_t)magnitude_bits) {}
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
inline void finish(int w, int done, float depth, float coef, float* env, float* gain, const float* const* in,
                   float* const* out, int n) {
  for (int q = 0; q < w; q++)
    for (int i = done; i < n; i++) out[q][i] = step(in[q][i], depth, coef, env[q], gain[q]);
}

// One block of four keys side by side, key k on lane k, each with its own
// envelope and gain. Key k gives step's bits on in[k], out[k], env[k],
// gain[k]: no operation meets a NaN (the keys' are silenced first).
inline void run4(float depth, float coef, float* env, float* gain, const float* const* in, float* const* out,
                 int n) {
  struct {
    lanes4 env, gain;
  } s = {load4(env), load4(gain)};
  const lanes<lanes4, lanes4i> l(depth, coef);
  const int done = across4(in, out, n, s, [&](lanes4 k, auto& s) {
    l.step(k, s.env, s.gain);
    return k;
  });
  store4(env, s.env);
  store4(gain, s.gain);
  finish(4, done, depth, coef, env, gain, in, out, n);
}

#ifdef BRISOLDE_WIDE
// Eight keys where the processor has AVX2 (the caller asks brisolde::cpu::wide()).
BRISOLDE_WIDE_TARGET inline void run8(float depth, float coef, float* env, float* gain, const float* const* in,
                                      float* const* out, int n) {
  struct {
    lanes8 env, gain;
  } s = {load8(env), load8(gain)};
  const lanes<lanes8, lanes8i> l(depth, coef);
  const int done = across8(in, out, n, s, [&](lanes8 k, auto& s) BRISOLDE_WIDE_STEP {
    l.step(k, s.env, s.gain);
    return k;
  });
  store8(env, s.env);
  store8(gain, s.gain);
  finish(8, done, depth, coef, env, gain, in, out, n);
}
#endif

}  // namespace brisolde::dynamics::duck
