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

#ifdef BRISOLDE_WIDER
#include <immintrin.h>
#endif

namespace brisolde::quadrature {

// Left chain (the current input) and right chain (the input one sample late).
inline constexpr float coeffL[4] = {0.161758f, 0.733029f, 0.94535f, 0.990598f};
// 0x3E25A3E4 0x3F3BA7CA 0x3F720275 0x3F7D97D5
inline constexpr float coeffR[4] = {0.479401f, 0.876218f, 0.976599f, 0.9975f};
// 0x3EF5740C 0x3F604FD3 0x3F7A0264 0x3F7F5C29
inline constexpr float guard_offset = 1e-23f;  // 0x19416D9A

// The state of one network: each section's z^-2 is two state sets used on
// alternate samples, the set a sample takes named by the caller's schedule.
struct t_cfilters {
  float lastin;        // guarded input of the previous step: the right chain's input
  float state[2][16];  // two state sets; per section: left xm, left ym, right xm, right ym
};

// lastin and both state sets to 0.
void init_cfilters(t_cfilters* cf);

struct outputs {
  float left;
  float right;
};

// The offset keeps silence from decaying into denormals inside the sections;
// huge, infinite and NaN samples enter as 0.
inline float cfilters_guard(float x) {
  float v = x + guard_offset;
  return is_big(v) ? 0.0f : v;
}

// Values below 2^-63 leave as +0: removes the guard's offset from the outlets.
// A select on the bits, not a branch: whether a value is small is as random as the signal.
inline float cfilters_flush(float y) {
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
inline outputs cfilters_step(t_cfilters& net, int k, float x) {
  float v = cfilters_guard(x);
  float d = net.lastin;
  net.lastin = v;
  float* s = net.state[k];
  for (int i = 0; i < 4; i++) {
    v = section(v, coeffL[i], s[4 * i], s[4 * i + 1]);
    d = section(d, coeffR[i], s[4 * i + 2], s[4 * i + 3]);
  }
  return {v, d};
}

// The scalar forms on the lanes of V (lanes4, lanes8): the same operations in
// each lane, so each lane gives the scalar bits. (They take the lanes by
// reference: eight by value would take another calling convention.)

// cfilters_flush on lanes.
template <class V>
inline __attribute__((always_inline)) void cfilters_flush_lanes(V& y) {
  using VI = decltype(y == y);
  VI b = (VI)y;
  keep_nonzero(b, b & (std::int32_t)exp_mask);  // 0 where small
  y = (V)b;
}

// cfilters_guard on lanes.
template <class V>
inline __attribute__((always_inline)) void cfilters_guard_lanes(V& x) {
  using VI = decltype(x == x);
  VI b = (VI)(x + guard_offset);
  keep_nonzero(b, ~b & (std::int32_t)exp_mask);  // 0 where big
  x = (V)b;
}

inline lanes4 cfilters_flush4(lanes4 y) {
  cfilters_flush_lanes(y);
  return y;
}

inline lanes4 cfilters_guard4(lanes4 x) {
  cfilters_guard_lanes(x);
  return x;
}

// The pairwise schedule: each set is used every other sample, so a block
// that starts on set `first` takes its samples on first, first ^ 1, first, ...
//
// One channel on four lanes: the two chains of the two sets are four
// independent recurrences, computed side by side as the lanes of one vector,
// each lane doing exactly the scalar section's operations, so the bits are
// those of cfilters_step. Over a block of any length n >= 0 from state set `first`,
// the raw outputs, unflushed, go to the sink: sink.quad(i, a, b) gets a =
// {left i, right i, left i+1, right i+1} and b the same for samples i+2 and
// i+3, after all four inputs have been read (so the caller may write over
// them); a remainder of two or three samples gives sink.pair(i, a) for the
// next two, and an odd last sample sink.one(i, out) from cfilters_step. Nothing past
// in[n - 1] is read. The next block starts on first ^ (n & 1).
template <class Sink>
inline __attribute__((always_inline)) void run_pairs(t_cfilters& net, int first, const float* in, int n,
                                                     const Sink& sink) {
  // Lanes: left chain and right chain of set `first`, then of the other set.
  lanes4 c[4], xm[4], ym[4];
  float* s0 = net.state[first];
  float* s1 = net.state[first ^ 1];
  for (int s = 0; s < 4; s++) {
    c[s] = lanes4{coeffL[s], coeffR[s], coeffL[s], coeffR[s]};
    xm[s] = lanes4{s0[4 * s], s0[4 * s + 2], s1[4 * s], s1[4 * s + 2]};
    ym[s] = lanes4{s0[4 * s + 1], s0[4 * s + 3], s1[4 * s + 1], s1[4 * s + 3]};
  }
  float last = net.lastin;
  // The sections on the lanes x, the network's inputs of one pair; x becomes its outputs.
  auto sections = [&](lanes4& x) __attribute__((always_inline)) {
    for (int s = 0; s < 4; s++) {
      lanes4 y = ((ym[s] + x) * c[s]) - xm[s];
      xm[s] = x;
      ym[s] = y;
      x = y;
    }
  };
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    // Two pairs from sample i, the four inputs guarded on lanes: {v0, last, v1, v0}, {v2, v1, v3, v2}.
    lanes4 g = cfilters_guard4(load4(in + i));
    lanes4 a = __builtin_shufflevector(g, lanes4{last}, 0, 4, 1, 0);
    lanes4 b = __builtin_shufflevector(g, g, 2, 1, 3, 2);
    last = g[3];
    sections(a);
    sections(b);
    sink.quad(i, a, b);
  }
  if (i + 2 <= n) {
    const float v0 = cfilters_guard(in[i]), v1 = cfilters_guard(in[i + 1]);
    lanes4 a = lanes4{v0, last, v1, v0};
    last = v1;
    sections(a);
    sink.pair(i, a);
    i += 2;
  }
  net.lastin = last;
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
  if (i < n) sink.one(i, cfilters_step(net, first, in[i]));  // an odd block's last sample, on set `first`
}

// run_pairs with the sink's three parts as functions: quad(i, a, b), pair(i, a), one(i, out).
template <class Quad, class Pair, class One>
struct sink_of {
  Quad q;
  Pair pr;
  One o;
  void quad(int i, lanes4 a, lanes4 b) const { q(i, a, b); }
  void pair(int i, lanes4 a) const { pr(i, a); }
  void one(int i, outputs out) const { o(i, out); }
};

template <class Quad, class Pair, class One>
inline void run_quads(t_cfilters& net, int first, const float* in, int n, Quad quad, Pair pair, One one) {
  run_pairs(net, first, in, n, sink_of<Quad, Pair, One>{quad, pair, one});
}

// Channels on lanes: W channels side by side on the W lanes of V (lanes4, or
// lanes8 where the processor has AVX2), lane p channel p, each lane running
// the one-channel schedule's operations, so each channel gets its own bits.
// In `slot` 0 the set a block starts on, in slot 1 the other, so that the
// samples of a group take the slots 0, 1, 0, ... whatever `first` is. A
// section's input memory holds the value the section before it passed on,
// its output memory (cfilters_step writes both), so only section 0's is kept.
template <class V>
struct across {
  V last;
  V xm0[2][2];    // [slot][chain] section 0's input memory; chain 0 left, 1 right
  V ym[2][2][4];  // [slot][chain][section] output memories
};

inline void transpose_lanes(lanes4* r) { transpose4(r[0], r[1], r[2], r[3]); }
#ifdef BRISOLDE_WIDE
BRISOLDE_WIDE_TARGET inline void transpose_lanes(lanes8* r) { transpose8(r); }
#endif

// The state of W networks as lanes (Load) and back, W floats of a set at a
// time through a transpose, the lanes in registers: in slot 0 the set
// `first`, in slot 1 the other (picked by address, so that every lane's
// place is known at compile time). Float f of a set is section f / 4's,
// chain (f / 2) & 1's, its output memory where f is odd; a later section's
// input memory is the output memory before it (cfilters_step writes both),
// so it is stored from there and not loaded. lastin is the one float outside
// the sets.
template <bool Load, class V, int W>
inline __attribute__((always_inline)) void move_across(across<V>& a, t_cfilters* const* net, int first) {
  static_assert(16 % W == 0);
#pragma GCC unroll 8
  for (int p = 0; p < W; p++) {
    if constexpr (Load)
      a.last[p] = net[p]->lastin;
    else
      net[p]->lastin = a.last[p];
  }
#pragma GCC unroll 2
  for (int slot = 0; slot < 2; slot++)
#pragma GCC unroll 4
    for (int k = 0; k < 16; k += W) {
      auto lanes = [&](int f) -> V& {
        const int s = f / 4, chain = (f / 2) & 1;
        if (f & 1) return a.ym[slot][chain][s];
        return s == 0 ? a.xm0[slot][chain] : a.ym[slot][chain][s - 1];
      };
      V r[W];
      if constexpr (Load) {
#pragma GCC unroll 8
        for (int p = 0; p < W; p++) std::memcpy(&r[p], net[p]->state[first ^ slot] + k, sizeof(V));
        transpose_lanes(r);  // r[j]: float k + j of every channel's set
#pragma GCC unroll 8
        for (int j = 0; j < W; j++)
          if (((k + j) & 1) || k + j < 4) lanes(k + j) = r[j];
      } else {
#pragma GCC unroll 8
        for (int j = 0; j < W; j++) r[j] = lanes(k + j);
        transpose_lanes(r);  // r[p]: channel p's floats k to k + W - 1
#pragma GCC unroll 8
        for (int p = 0; p < W; p++) std::memcpy(net[p]->state[first ^ slot] + k, &r[p], sizeof(V));
      }
    }
}

template <class V, int W>
inline __attribute__((always_inline)) void load_across(across<V>& a, t_cfilters* const* net, int first) {
  move_across<true, V, W>(a, net, first);
}

template <class V, int W>
inline __attribute__((always_inline)) void store_across(across<V>& a, t_cfilters* const* net, int first) {
  move_across<false, V, W>(a, net, first);
}

// One chain of sections on lanes: xm0 and ym of one slot, coefficients c
// (one for every lane, or each lane its own); in becomes the chain's output.
// The operations of section, in its order.
template <class V, class C>
inline __attribute__((always_inline)) void chain_lanes(V& xm0, V* ym, const C* c, V& in) {
  V xm = xm0;
  xm0 = in;
  for (int s = 0; s < 4; s++) {
    const V y = ((ym[s] + in) * c[s]) - xm;
    xm = ym[s];  // the next section's input memory
    ym[s] = y;
    in = y;
  }
}

// The schedule across W channels (lane p: net[p], in[p]) from state set
// `first`, over the groups of W samples of a block of n: each group's raw
// inputs x[t] (sample i + t across the channels) and raw outputs l[t], r[t]
// go to sink(i, x, l, r) after its inputs are read (the sink may write over
// them). Returns the samples done, n less its last n % W; the states are
// stored back, and the rest goes one channel at a time from set `first`.
template <class V, int W, class Sink>
inline __attribute__((always_inline)) int run_across(t_cfilters* const* net, int first, const float* const* in, int n,
                                                      Sink& sink) {
  static_assert(W % 2 == 0, "every group starts on slot 0");
  across<V> a;
  load_across<V, W>(a, net, first);
  int i = 0;
  for (; i + W <= n; i += W) {
    V x[W], l[W], r[W];
    load_columns(in, i, x);  // x[t]: sample i + t of the channels
    // The guarded inputs first: the left chain takes sample t's, the right chain sample t - 1's.
    r[0] = a.last;
#pragma GCC unroll 8
    for (int t = 0; t < W; t++) {
      l[t] = x[t];
      cfilters_guard_lanes(l[t]);
      if (t + 1 < W) r[t + 1] = l[t];
    }
    a.last = l[W - 1];
    // Then each slot's samples, its state alone in registers.
#pragma GCC unroll 2
    for (int k = 0; k < 2; k++)
#pragma GCC unroll 8
      for (int t = k; t < W; t += 2) {
        chain_lanes(a.xm0[k][0], a.ym[k][0], coeffL, l[t]);
        chain_lanes(a.xm0[k][1], a.ym[k][1], coeffR, r[t]);
      }
    sink(i, x, l, r);
  }
  store_across<V, W>(a, net, first);
  return i;
}

#ifdef BRISOLDE_WIDER
// cfilters_guard on eight lanes with AVX-512's masks: the lanes whose sum is
// big (both exp_mask bits set) become +0.
BRISOLDE_WIDER_TARGET inline void cfilters_guard_masked(lanes8& x) {
  const __m256i b = (__m256i)(x + guard_offset), e = _mm256_set1_epi32((int)exp_mask);
  x = (lanes8)_mm256_mask_mov_epi32(b, _mm256_cmpeq_epi32_mask(_mm256_and_si256(b, e), e), _mm256_setzero_si256());
}

// cfilters_flush on sixteen lanes: the lanes small (both exp_mask bits clear) become +0.
BRISOLDE_WIDER_TARGET inline void cfilters_flush_masked(lanes16& y) {
  const __m512i b = (__m512i)y;
  y = (lanes16)_mm512_maskz_mov_epi32(_mm512_test_epi32_mask(b, _mm512_set1_epi32((int)exp_mask)), b);
}

// run_across of eight channels with both chains of a channel side by side on
// sixteen lanes (AVX-512): lane p channel p's left chain, lane 8 + p its right
// chain, so that a sample's sections are one vector's operations where they
// are two on eight lanes. The coefficients are coeffL's in the low half,
// coeffR's in the high half; a sample's input is {guarded sample t | guarded
// sample t - 1}; each lane still does exactly the scalar section's operations.
// Each group goes to sink(i, x, y), y[t] sample t's raw outputs, the lefts in
// the low half and the rights in the high half; the rest as run_across.
template <class Sink>
inline __attribute__((always_inline)) int run_sides(t_cfilters* const* net, int first, const float* const* in, int n,
                                                     Sink& sink) {
  across<lanes8> a;
  load_across<lanes8, 8>(a, net, first);
  lanes16 c[4], xm0[2], ym[2][4];
  for (int s = 0; s < 4; s++)
    for (int p = 0; p < 8; p++) c[s][p] = coeffL[s], c[s][8 + p] = coeffR[s];
  for (int k = 0; k < 2; k++) {
    join8(a.xm0[k][0], a.xm0[k][1], xm0[k]);
    for (int s = 0; s < 4; s++) join8(a.ym[k][0][s], a.ym[k][1][s], ym[k][s]);
  }
  lanes8 last = a.last;
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    lanes8 x[8];
    lanes16 y[8];
    load_columns(in, i, x);  // x[t]: sample i + t of the channels
#pragma GCC unroll 8
    for (int t = 0; t < 8; t++) {
      lanes8 g = x[t];
      cfilters_guard_masked(g);
      join8(g, last, y[t]);
      last = g;
    }
#pragma GCC unroll 2
    for (int k = 0; k < 2; k++)
#pragma GCC unroll 4
      for (int t = k; t < 8; t += 2) chain_lanes(xm0[k], ym[k], c, y[t]);
    sink(i, x, y);
  }
  a.last = last;
  for (int k = 0; k < 2; k++) {
    halves(xm0[k], a.xm0[k][0], a.xm0[k][1]);
    for (int s = 0; s < 4; s++) halves(ym[k][s], a.ym[k][0][s], a.ym[k][1][s]);
  }
  store_across<lanes8, 8>(a, net, first);
  return i;
}
#endif

// The schedule of W channels on lanes: run_across, or with Sides (eight
// channels, AVX-512) run_sides, its outputs split into lefts and rights.
template <class V, int W, bool Sides, class Sink>
inline __attribute__((always_inline)) int run_group(t_cfilters* const* net, int first, const float* const* in, int n,
                                                     Sink& sink) {
#ifdef BRISOLDE_WIDER
  if constexpr (Sides) {
    auto apart = [&](int i, lanes8* x, lanes16* y) __attribute__((always_inline)) {
      lanes8 l[8], r[8];
      for (int t = 0; t < 8; t++) halves(y[t], l[t], r[t]);
      sink(i, x, l, r);
    };
    return run_sides(net, first, in, n, apart);
  }
#endif
  return run_across<V, W>(net, first, in, n, sink);
}

// quadpair~'s block: count channels, channel p's t_cfilters nets[p], its input
// in + p n and its outputs left + p n and right + p n, from state set first:
// the flushed outputs. Eight channels at a time on lanes where the lanes
// allow (eight, or sixteen with both chains side by side), then four, then
// one by one. in may be left or right.
void pair_block(t_cfilters* nets, int count, int first, const float* in, float* left, float* right, int n,
                cpu::lanes lanes);

// hullgauge~'s scale: a steady sine reads its RMS value.
inline constexpr float envelope_scale = 0.70710677f;  // 0x3F3504F3

// hullgauge~'s block, as pair_block: the flushed magnitude of each pair of
// outputs (the outputs themselves unflushed), scaled.
void envelope_block(t_cfilters* nets, int count, int first, const float* in, float* out, int n, cpu::lanes lanes);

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

// cheapsqrt on lanes: the same integer step and products in each.
template <class V>
inline __attribute__((always_inline)) void cheapsqrt_lanes(V& x) {
  using VI = decltype(x == x);
  typedef std::uint32_t VU __attribute__((vector_size(sizeof(V))));
  const VU yb = sqrt_magic - (VU)((VI)x >> 1);
  const V y = (V)yb;
  V t = newton_minus_half * x;
  t = t * y;
  t = t * y;
  t = t + newton_three_halves;
  t = t * y;
  x = t * x;
}

inline lanes4 cheapsqrt4(lanes4 x) {
  cheapsqrt_lanes(x);
  return x;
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

// hullgauge~'s reading of one pair of outputs.
inline float envelope(outputs o) { return cfilters_flush(magnitude(o.left, o.right)) * envelope_scale; }

// magnitude on lanes: m of the pairs of lefts l and rights r.
template <class V>
inline __attribute__((always_inline)) void magnitude_lanes(const V& l, const V& r, V& m) {
  const V s = l * l + r * r;
  m = s;
  cheapsqrt_lanes(m);
  const auto over = s == std::numeric_limits<float>::infinity();
  // Whether any lane overflowed, from the mask's words taken 64 bits at a time.
  std::uint64_t words[sizeof(V) / sizeof(std::uint64_t)], any = 0;
  std::memcpy(words, &over, sizeof words);
  for (std::uint64_t w : words) any |= w;
  if (any)  // rare: only for inputs near the guard's limit
    for (unsigned t = 0; t < sizeof(V) / sizeof(float); t++)
      if (over[t]) m[t] = magnitude(l[t], r[t]);
}

// Where a sum of squares overflowed (rare), the magnitude's own value: for
// count pairs of lefts l and rights r, m holding cheapsqrt of their sums.
__attribute__((noinline, cold)) inline void magnitudes_over(const float* l, const float* r, float* m, int count) {
  for (int k = 0; k < count; k++)
    if (l[k] * l[k] + r[k] * r[k] == std::numeric_limits<float>::infinity()) m[k] = magnitude(l[k], r[k]);
}

// magnitude_lanes of a group of W samples across W channels (l[t], r[t]:
// sample t's), the overflow looked for once per group.
template <class V, int W>
inline __attribute__((always_inline)) void magnitudes_lanes(const V* l, const V* r, V* m) {
  using VI = decltype(l[0] == l[0]);
  constexpr int count = W * W;
  VI over{};
  for (int t = 0; t < W; t++) {
    const V s = l[t] * l[t] + r[t] * r[t];
    m[t] = s;
    cheapsqrt_lanes(m[t]);
    over |= s == std::numeric_limits<float>::infinity();
  }
  if (any_lane(over)) {
    float lf[count], rf[count], mf[count];
    std::memcpy(lf, l, sizeof lf);
    std::memcpy(rf, r, sizeof rf);
    std::memcpy(mf, m, sizeof mf);
    magnitudes_over(lf, rf, mf, count);
    std::memcpy(m, mf, sizeof mf);
  }
}

inline lanes4 magnitude4(lanes4 l, lanes4 r) {
  lanes4 m;
  magnitude_lanes(l, r, m);
  return m;
}

// The lefts and the rights of a pair's lanes {left i, right i, left i+1,
// right i+1}, in lanes 0 and 1 of each.
inline lanes4 lefts(lanes4 x) { return __builtin_shufflevector(x, x, 0, 2, 0, 2); }
inline lanes4 rights(lanes4 x) { return __builtin_shufflevector(x, x, 1, 3, 1, 3); }

}  // namespace brisolde::quadrature
