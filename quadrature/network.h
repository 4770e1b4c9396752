// The quadrature allpass network that quadpair~, hullgauge~ and levelwarp~
// share: two chains of four second-order allpass sections whose outputs stay
// 90 degrees apart over almost the whole band, plus a fast square root for
// the magnitude of the pair. Host-free; all arithmetic is single precision in
// the order written, so every build gives the same bits.
#pragma once

#include "brisolde.h"
#include "lanes.h"

#include <cstdint>
#include <cstring>
#include <limits>

namespace brisolde::quadrature {

// Left chain (the current input) and right chain (the input one sample late).
inline constexpr float left_coefficients[4] = {0.161758f, 0.733029f, 0.94535f, 0.990598f};
// 0x3E25A3E4 0x3F3BA7CA 0x3F720275 0x3F7D97D5
inline constexpr float right_coefficients[4] = {0.479401f, 0.876218f, 0.976599f, 0.9975f};
// 0x3EF5740C 0x3F604FD3 0x3F7A0264 0x3F7F5C29
inline constexpr float guard_offset = 1e-23f;  // 0x19416D9A

// The state of one network: each section's z^-2 is two state sets used on
// alternate samples, the set a sample takes named by the caller's schedule.
struct network {
  float lastin;        // guarded input of the previous step: the right chain's input
  float state[2][16];  // two state sets; per section: left xm, left ym, right xm, right ym

  // lastin and both state sets to 0.
  void clear();
};

struct outputs {
  float left;
  float right;
};

// The offset keeps silence from decaying into denormals inside the sections;
// huge, infinite and NaN samples enter as 0.
inline float guard(float x) {
  float v = x + guard_offset;
  return is_big(v) ? 0.0f : v;
}

// Values below 2^-63 leave as +0: removes the guard's offset from the outlets.
// A select on the bits, not a branch: whether a value is small is as random as the signal.
inline float flush(float y) {
  std::uint32_t b = bits_of(y);
  std::uint32_t keep = 0u - static_cast<std::uint32_t>((b & exp_mask) != 0);
  return float_of(b & keep);
}

// One allpass (c - z^-2) / (1 - c z^-2); each state set is used every other sample.
inline float section(float in, float c, float& xm, float& ym) {
  float out = ((ym + in) * c) - xm;
  xm = in;
  ym = out;
  return out;
}

// One raw sample through both chains with state set k (0 or 1), unflushed.
inline outputs step(network& net, int k, float x) {
  float v = guard(x);
  float d = net.lastin;
  net.lastin = v;
  float* s = net.state[k];
  for (int i = 0; i < 4; i++) {
    v = section(v, left_coefficients[i], s[4 * i], s[4 * i + 1]);
    d = section(d, right_coefficients[i], s[4 * i + 2], s[4 * i + 3]);
  }
  return {v, d};
}

// The pairwise schedule: each set is used every other sample, so a block
// that starts on set `first` takes its samples on first, first ^ 1, first, ...
// The two chains of the two sets are four independent recurrences, computed
// side by side as the lanes of one vector; each lane does exactly the scalar
// section's operations, so the bits are those of step.

// flush on four lanes at once.
inline lanes4 flush4(lanes4 y) {
  lanes4i b = (lanes4i)y;
  lanes4i keep = (b & (std::int32_t)exp_mask) != 0;  // all ones where not small
  return (lanes4)(b & keep);
}

// guard on four lanes.
inline lanes4 guard4(lanes4 x) {
  const lanes4i mask = lanes4i{} + (std::int32_t)exp_mask;
  const lanes4 v = x + guard_offset;
  const lanes4i b = (lanes4i)v;
  return (lanes4)(b & ~((b & mask) == mask));
}

// The schedule over a block of any length n >= 0 from state set `first`,
// for P channels side by side (channel p: net[p], in[p]) on the 4P lanes of V,
// lanes 4p to 4p + 3 channel p's, handing over the raw outputs, unflushed, to
// the sink: sink.quad(p, i, a, b) gets channel p's a = {left i, right i, left
// i+1, right i+1} and b the same for samples i+2 and i+3, after all four
// inputs of every channel have been read (so the caller may write over
// them); a remainder of two or three samples gives sink.pair(p, i, a) for the
// next two, and an odd last sample sink.one(p, i, out) from step.
// Nothing past in[p][n - 1] is read. The next block starts on first ^ (n & 1).
template <class V, int P, class Sink>
inline __attribute__((always_inline)) void run_pairs(network* const* net, int first, const float* const* in, int n,
                                                     const Sink& sink) {
  // Lanes of a channel: left chain and right chain of set `first`, then of the other set.
  V c[4], xm[4], ym[4];
  float cs[4][4 * P], xs[4][4 * P], ys[4][4 * P], last[P];
  for (int p = 0; p < P; p++) {
    const float* s0 = net[p]->state[first];
    const float* s1 = net[p]->state[first ^ 1];
    for (int s = 0; s < 4; s++) {
      const float cl[4] = {left_coefficients[s], right_coefficients[s], left_coefficients[s], right_coefficients[s]};
      const float xl[4] = {s0[4 * s], s0[4 * s + 2], s1[4 * s], s1[4 * s + 2]};
      const float yl[4] = {s0[4 * s + 1], s0[4 * s + 3], s1[4 * s + 1], s1[4 * s + 3]};
      for (int t = 0; t < 4; t++) {
        cs[s][4 * p + t] = cl[t];
        xs[s][4 * p + t] = xl[t];
        ys[s][4 * p + t] = yl[t];
      }
    }
    last[p] = net[p]->lastin;
  }
  for (int s = 0; s < 4; s++) {
    std::memcpy(&c[s], cs[s], sizeof(V));
    std::memcpy(&xm[s], xs[s], sizeof(V));
    std::memcpy(&ym[s], ys[s], sizeof(V));
  }
  // (The lanes pass by reference: eight by value would take another calling convention.)
  // The sections on the lanes x, the network's inputs of one pair; x becomes its outputs.
  auto sections = [&](V& x) __attribute__((always_inline)) {
    for (int s = 0; s < 4; s++) {
      V y = ((ym[s] + x) * c[s]) - xm[s];
      xm[s] = x;
      ym[s] = y;
      x = y;
    }
  };
  // Channel p's inputs of the pair from sample i, {v0, last, v1, v0}.
  static_assert(P == 1 || P == 2);
  auto join = [](const lanes4* h, V& x) __attribute__((always_inline)) {
    if constexpr (P == 1)
      x = h[0];
    else
      x = __builtin_shufflevector(h[0], h[1], 0, 1, 2, 3, 4, 5, 6, 7);
  };
  auto pair_in = [&](int i, V& x) __attribute__((always_inline)) {
    lanes4 h[P];
    for (int p = 0; p < P; p++) {
      const float v0 = guard(in[p][i]), v1 = guard(in[p][i + 1]);
      h[p] = lanes4{v0, last[p], v1, v0};
      last[p] = v1;
    }
    join(h, x);
    sections(x);
  };
  // Two pairs from sample i, the four inputs of each channel guarded on lanes.
  auto quad_in = [&](int i, V& a, V& b) __attribute__((always_inline)) {
    lanes4 ha[P], hb[P];
    for (int p = 0; p < P; p++) {
      lanes4 g = guard4(load4(in[p] + i));  // v0 v1 v2 v3
      ha[p] = __builtin_shufflevector(g, lanes4{last[p]}, 0, 4, 1, 0);
      hb[p] = __builtin_shufflevector(g, g, 2, 1, 3, 2);
      last[p] = g[3];
    }
    join(ha, a);
    sections(a);
    join(hb, b);
    sections(b);
  };
  auto part = [](const V& x, int p) __attribute__((always_inline)) {
    if constexpr (P == 1)
      return x;
    else
      return p == 0 ? __builtin_shufflevector(x, x, 0, 1, 2, 3) : __builtin_shufflevector(x, x, 4, 5, 6, 7);
  };
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    V a, b;
    quad_in(i, a, b);
    for (int p = 0; p < P; p++) sink.quad(p, i, part(a, p), part(b, p));
  }
  if (i + 2 <= n) {
    V a;
    pair_in(i, a);
    for (int p = 0; p < P; p++) sink.pair(p, i, part(a, p));
    i += 2;
  }
  for (int p = 0; p < P; p++) {
    float* s0 = net[p]->state[first];
    float* s1 = net[p]->state[first ^ 1];
    net[p]->lastin = last[p];
    for (int s = 0; s < 4; s++) {
      s0[4 * s] = xm[s][4 * p];
      s0[4 * s + 2] = xm[s][4 * p + 1];
      s1[4 * s] = xm[s][4 * p + 2];
      s1[4 * s + 2] = xm[s][4 * p + 3];
      s0[4 * s + 1] = ym[s][4 * p];
      s0[4 * s + 3] = ym[s][4 * p + 1];
      s1[4 * s + 1] = ym[s][4 * p + 2];
      s1[4 * s + 3] = ym[s][4 * p + 3];
    }
  }
  if (i < n)  // an odd block's last sample, on set `first`
    for (int p = 0; p < P; p++) sink.one(p, i, step(*net[p], first, in[p][i]));
}

// One channel on four lanes: quad(i, a, b), pair(i, a) and one(i, out) as above.
template <class Quad, class Pair, class One>
struct sink1 {
  Quad q;
  Pair pr;
  One o;
  void quad(int, int i, lanes4 a, lanes4 b) const { q(i, a, b); }
  void pair(int, int i, lanes4 a) const { pr(i, a); }
  void one(int, int i, outputs out) const { o(i, out); }
};

template <class Quad, class Pair, class One>
inline void run_quads(network& net, int first, const float* in, int n, Quad quad, Pair pair, One one) {
  const sink1<Quad, Pair, One> sink{quad, pair, one};
  network* p = &net;
  run_pairs<lanes4, 1>(&p, first, &in, n, sink);
}

#ifdef BRISOLDE_WIDE
// Two channels on the eight lanes of AVX2 (the caller asks wide_lanes()):
// the same operations on each lane, so each channel's bits.
template <class Sink>
BRISOLDE_WIDE_TARGET inline void run_quads2(network* const* net, int first, const float* const* in, int n,
                                            const Sink& sink) {
  run_pairs<lanes8, 2>(net, first, in, n, sink);
}
#endif

// cheapsqrt: one Newton step of the inverse square root from the bits of
// sqrt_magic, then a multiplication by x.
inline constexpr std::uint32_t sqrt_magic = 1597463007u;  // 0x5F3759DF
inline constexpr float newton_minus_half = -0.5f;
inline constexpr float newton_three_halves = 1.5f;

// The integer step runs unsigned: the same bits, without signed overflow.
inline float cheapsqrt(float x) {
  std::int32_t i = static_cast<std::int32_t>(bits_of(x));
  std::uint32_t yb = sqrt_magic - static_cast<std::uint32_t>(i >> 1);
  float y = float_of(yb);
  float t = newton_minus_half * x;
  t = t * y;
  t = t * y;
  t = t + newton_three_halves;
  t = t * y;
  return t * x;
}

// cheapsqrt on four lanes: the same integer step and products in each.
inline lanes4 cheapsqrt4(lanes4 x) {
  using lanes4u = std::uint32_t __attribute__((vector_size(16)));
  lanes4i i = (lanes4i)x;
  lanes4u yb = sqrt_magic - (lanes4u)(i >> 1);
  lanes4 y = (lanes4)yb;
  lanes4 t = newton_minus_half * x;
  t = t * y;
  t = t * y;
  t = t + newton_three_halves;
  t = t * y;
  return t * x;
}

// Exact scalings of a pair whose sum of squares overflows, and back.
inline constexpr float overflow_down = 0x1p-32f;
inline constexpr float overflow_up = 0x1p32f;

// The magnitude of the pair: cheapsqrt of left * left + right * right (left
// square first). Chain outputs above about 1.3e19 (inputs the guard lets
// through) overflow that sum, and cheapsqrt(inf) is -inf. There the same
// arithmetic runs on the pair scaled by 2^-32 and the root is scaled back by
// 2^32; the scalings are exact, so this is the value the sum would give with
// room in the exponent. Every finite sum keeps its bits.
inline float magnitude(float left, float right) {
  float s = left * left + right * right;
  if (s == std::numeric_limits<float>::infinity()) {
    const float l = left * overflow_down, r = right * overflow_down;
    return cheapsqrt(l * l + r * r) * overflow_up;
  }
  return cheapsqrt(s);
}

// magnitude of four pairs, lefts in l and rights in r.
inline lanes4 magnitude4(lanes4 l, lanes4 r) {
  lanes4 s = l * l + r * r;
  lanes4 m = cheapsqrt4(s);
  const lanes4i over = s == std::numeric_limits<float>::infinity();
  if (over[0] | over[1] | over[2] | over[3])  // rare: only for inputs near the guard's limit
    for (int t = 0; t < 4; t++)
      if (over[t]) m[t] = magnitude(l[t], r[t]);
  return m;
}

// The lefts and the rights of a pair's lanes {left i, right i, left i+1,
// right i+1}, in lanes 0 and 1 of each.
inline lanes4 lefts(lanes4 x) { return __builtin_shufflevector(x, x, 0, 2, 0, 2); }
inline lanes4 rights(lanes4 x) { return __builtin_shufflevector(x, x, 1, 3, 1, 3); }

}  // namespace brisolde::quadrature
