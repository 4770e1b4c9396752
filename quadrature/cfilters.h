// Quadrature allpass network: two chains of four second-order allpass sections
// whose outputs stay 90 degrees apart over almost the whole band, plus a fast
// square root for the magnitude of the pair. Host-free; all arithmetic is
// single precision in the order written, so every build gives the same bits.
#pragma once

#include "brisolde.h"

#include <cstdint>
#include <limits>

struct t_cfilters {
  float lastin;         // guarded input of the previous step: the right chain's input
  float state[2][16];   // two state sets; per section: left xm, left ym, right xm, right ym
};

inline constexpr float coeffL[4] = {0.161758f, 0.733029f, 0.94535f, 0.990598f};
inline constexpr float coeffR[4] = {0.479401f, 0.876218f, 0.976599f, 0.9975f};
inline constexpr float cfilters_offset = 1e-23f;

struct cfilters_out {
  float left;
  float right;
};

// Clears lastin and both state sets.
void init_cfilters(t_cfilters* cf);

// The offset keeps silence from decaying into denormals inside the sections;
// huge, infinite and NaN samples enter as 0.
inline float cfilters_guard(float x) {
  float v = x + cfilters_offset;
  return brisolde::is_big(v) ? 0.0f : v;
}

// Values below 2^-63 leave as +0: removes the guard's offset from the outlets.
// A select on the bits, not a branch: whether a value is small is as random as the signal.
inline float cfilters_flush(float y) {
  std::uint32_t b = brisolde::bits_of(y);
  std::uint32_t keep = 0u - static_cast<std::uint32_t>((b & brisolde::exp_mask) != 0);
  return brisolde::float_of(b & keep);
}

// One allpass (c - z^-2) / (1 - c z^-2); each state set is used every other sample.
inline float cfilters_section(float in, float c, float& xm, float& ym) {
  float out = ((ym + in) * c) - xm;
  xm = in;
  ym = out;
  return out;
}

// One raw sample through both chains with state set k (0 or 1), unflushed.
inline cfilters_out cfilters_step(t_cfilters* cf, int k, float x) {
  float v = cfilters_guard(x);
  float d = cf->lastin;
  cf->lastin = v;
  float* s = cf->state[k];
  for (int i = 0; i < 4; i++) {
    v = cfilters_section(v, coeffL[i], s[4 * i], s[4 * i + 1]);
    d = cfilters_section(d, coeffR[i], s[4 * i + 2], s[4 * i + 3]);
  }
  return {v, d};
}

// The pairwise schedule: each set is used every other sample, so a block
// that starts on set `first` takes its samples on first, first ^ 1, first, ...
// The two chains of the two sets are four independent recurrences, computed
// side by side as the lanes of one vector; each lane does exactly the scalar
// section's operations, so the bits are those of cfilters_step.
using cfilters_v4 = float __attribute__((vector_size(16)));
using cfilters_v4i = std::int32_t __attribute__((vector_size(16)));

// cfilters_flush on four lanes at once.
inline cfilters_v4 cfilters_flush4(cfilters_v4 y) {
  cfilters_v4i b = (cfilters_v4i)y;
  cfilters_v4i keep = (b & (std::int32_t)brisolde::exp_mask) != 0;  // all ones where not small
  return (cfilters_v4)(b & keep);
}

// The schedule over a block of any length n >= 0 from state set `first`,
// handing over the raw outputs, unflushed: quad(i, a, b) gets a = {left i,
// right i, left i+1, right i+1} and b the same for samples i+2 and i+3, after
// all four inputs have been read (so the caller may write over them); a
// remainder of two or three samples gives pair(i, a) for the next two, and an
// odd last sample one(i, out) from cfilters_step. Nothing past in[n - 1] is
// read. The next block starts on first ^ (n & 1).
template <class Quad, class Pair, class One>
inline void cfilters_quads(t_cfilters* cf, int first, const float* in, int n, Quad quad, Pair pair, One one) {
  // Lanes: left chain and right chain of set `first`, then of the other set.
  float* s0 = cf->state[first];
  float* s1 = cf->state[first ^ 1];
  cfilters_v4 c[4], xm[4], ym[4];
  for (int s = 0; s < 4; s++) {
    c[s] = cfilters_v4{coeffL[s], coeffR[s], coeffL[s], coeffR[s]};
    xm[s] = cfilters_v4{s0[4 * s], s0[4 * s + 2], s1[4 * s], s1[4 * s + 2]};
    ym[s] = cfilters_v4{s0[4 * s + 1], s0[4 * s + 3], s1[4 * s + 1], s1[4 * s + 3]};
  }
  float last = cf->lastin;
  auto network = [&](int i) {
    float v0 = cfilters_guard(in[i]);
    float v1 = cfilters_guard(in[i + 1]);
    cfilters_v4 x = {v0, last, v1, v0};
    last = v1;
    for (int s = 0; s < 4; s++) {
      cfilters_v4 y = ((ym[s] + x) * c[s]) - xm[s];
      xm[s] = x;
      ym[s] = y;
      x = y;
    }
    return x;
  };
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    cfilters_v4 a = network(i);
    cfilters_v4 b = network(i + 2);
    quad(i, a, b);
  }
  if (i + 2 <= n) {
    pair(i, network(i));
    i += 2;
  }
  cf->lastin = last;
  for (int s = 0; s < 4; s++) {
    s0[4 * s] = xm[s][0];
    s0[4 * s + 2] = xm[s][1];
    s1[4 * s] = xm[s][2];
    s1[4 * s + 2] = xm[s][3];
    s0[4 * s + 1] = ym[s][0];
    s0[4 * s + 3] = ym[s][1];
    s1[4 * s + 1] = ym[s][2];
    s1[4 * s + 3] = ym[s][3];
  }
  if (i < n) one(i, cfilters_step(cf, first, in[i]));  // an odd block's last sample, on set `first`
}

// One Newton step of the inverse square root, then a multiplication by x.
// The integer step runs unsigned: the same bits, without signed overflow.
inline float cheapsqrt(float x) {
  std::int32_t i = static_cast<std::int32_t>(brisolde::bits_of(x));
  std::uint32_t yb = 1597463007u - static_cast<std::uint32_t>(i >> 1);
  float y = brisolde::float_of(yb);
  float t = -0.5f * x;
  t = t * y;
  t = t * y;
  t = t + 1.5f;
  t = t * y;
  return t * x;
}

// cheapsqrt on four lanes: the same integer step and products in each.
inline cfilters_v4 cheapsqrt4(cfilters_v4 x) {
  using v4u = std::uint32_t __attribute__((vector_size(16)));
  cfilters_v4i i = (cfilters_v4i)x;
  v4u yb = 1597463007u - (v4u)(i >> 1);
  cfilters_v4 y = (cfilters_v4)yb;
  cfilters_v4 t = -0.5f * x;
  t = t * y;
  t = t * y;
  t = t + 1.5f;
  t = t * y;
  return t * x;
}

// The magnitude of the pair: cheapsqrt of left * left + right * right (left
// square first). Chain outputs above about 1.3e19 (inputs the guard lets
// through) overflow that sum, and cheapsqrt(inf) is -inf. There the same
// arithmetic runs on the pair scaled by 2^-32 and the root is scaled back by
// 2^32; the scalings are exact, so this is the value the sum would give with
// room in the exponent. Every finite sum keeps its bits.
inline float cfilters_magnitude(float left, float right) {
  float s = left * left + right * right;
  if (s == std::numeric_limits<float>::infinity()) {
    const float l = left * 0x1p-32f, r = right * 0x1p-32f;
    return cheapsqrt(l * l + r * r) * 0x1p32f;
  }
  return cheapsqrt(s);
}

// cfilters_magnitude of four pairs, lefts in l and rights in r.
inline cfilters_v4 cfilters_magnitude4(cfilters_v4 l, cfilters_v4 r) {
  cfilters_v4 s = l * l + r * r;
  cfilters_v4 m = cheapsqrt4(s);
  const cfilters_v4i over = s == std::numeric_limits<float>::infinity();
  if (over[0] | over[1] | over[2] | over[3])  // rare: only for inputs near the guard's limit
    for (int t = 0; t < 4; t++)
      if (over[t]) m[t] = cfilters_magnitude(l[t], r[t]);
  return m;
}

// The lefts and the rights of a pair's lanes {left i, right i, left i+1,
// right i+1}, in lanes 0 and 1 of each.
inline cfilters_v4 cfilters_lefts(cfilters_v4 x) { return __builtin_shufflevector(x, x, 0, 2, 0, 2); }
inline cfilters_v4 cfilters_rights(cfilters_v4 x) { return __builtin_shufflevector(x, x, 1, 3, 1, 3); }
