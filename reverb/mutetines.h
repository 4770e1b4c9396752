// The damped comb bank: eight feedback combs in parallel, each with a one-pole
// low-pass in its feedback path, summed into one output. Host-free; one
// template serves both tunings.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "runs.h"
#include "tuning.h"

namespace brisolde::reverb {

template <class Tuning>
struct mutetines_state {
  static constexpr const int* lengths = Tuning::comb_lengths;
  float x_buf1[lengths[0]];
  float x_buf2[lengths[1]];
  float x_buf3[lengths[2]];
  float x_buf4[lengths[3]];
  float x_buf5[lengths[4]];
  float x_buf6[lengths[5]];
  float x_buf7[lengths[6]];
  float x_buf8[lengths[7]];
  float x_input;       // the current sample after gain and guard
  float x_damp;        // weight of each low-pass's previous state
  float x_attenuator;  // weight of the line's output; 1 - x_damp
  float x_feedback;    // shared by all eight combs
  float x_store1, x_store2, x_store3, x_store4, x_store5, x_store6, x_store7, x_store8;
  int32_t x_idx1, x_idx2, x_idx3, x_idx4, x_idx5, x_idx6, x_idx7, x_idx8;
};

// Lines, low-pass states and positions come cleared from the host.
template <class Tuning>
inline void mutetines_init(mutetines_state<Tuning>& s) {
  s.x_input = 0.0f;
  s.x_damp = initial_damp;
  s.x_attenuator = initial_attenuator;
  s.x_feedback = initial_feedback;
}

// A NaN decay or tone is ignored: the lines and states would never shed it.
template <class Tuning>
inline void mutetines_decay(mutetines_state<Tuning>& s, float decay) {
  if (std::isnan(decay)) return;
  s.x_feedback = decay_to_feedback(decay);
}

template <class Tuning>
inline void mutetines_tone(mutetines_state<Tuning>& s, float tone) {
  if (std::isnan(tone)) return;
  damping d = tone_to_damp(tone);
  s.x_damp = d.damp;
  s.x_attenuator = d.attenuator;
}

struct mutetines_gains {
  float damp, attenuator, feedback;
};

// One sample of the bank, where a run has fewer samples left than a group:
// the output from the states the previous sample left, then each comb's
// low-pass and line.
inline float mutetines_sample(float* lp, float* const* b, int j, float in, const mutetines_gains& g, float& x) {
  x = reverb_input_guard(in * input_gain);
  float sum = lp[0];
  for (int k = 1; k < 8; k++) sum = sum + lp[k];
  for (int k = 0; k < 8; k++) {
    lp[k] = b[k][j] * g.attenuator + lp[k] * g.damp;
    b[k][j] = lp[k] * g.feedback + x;
  }
  return comb_output_gate(sum);
}

// Runs in which no line wraps, for K channels whose lines stand at the same
// positions (channel c: s[c], in[c], out[c]); within a run, groups of
// Lanes::width samples (4 or 8) through Lanes::group, the rest one by one.
// The channels' groups take turns, so that the chains of their low-passes,
// each waiting on its own previous sample, run side by side.
template <class Tuning, class Lanes, int K>
inline __attribute__((always_inline)) void mutetines_runs(mutetines_state<Tuning>* const* s, const float* const* in,
                                                           float* const* out, int n) {
  constexpr const int* L = Tuning::comb_lengths;
  std::array<float*, 8> buf[K];
  mutetines_gains g[K];
  float lp[K][8], x[K];
  int32_t idx[8] = {s[0]->x_idx1, s[0]->x_idx2, s[0]->x_idx3, s[0]->x_idx4,
                    s[0]->x_idx5, s[0]->x_idx6, s[0]->x_idx7, s[0]->x_idx8};
  for (int c = 0; c < K; c++) {
    buf[c] = comb_buffers(*s[c]);
    g[c] = {s[c]->x_damp, s[c]->x_attenuator, s[c]->x_feedback};
    const float store[8] = {s[c]->x_store1, s[c]->x_store2, s[c]->x_store3, s[c]->x_store4,
                            s[c]->x_store5, s[c]->x_store6, s[c]->x_store7, s[c]->x_store8};
    for (int k = 0; k < 8; k++) lp[c][k] = store[k];
    x[c] = s[c]->x_input;
    prefetch_combs(*s[c], n);
  }
  int i = 0;
  while (i < n) {
    int r = n - i;
    for (int k = 0; k < 8; k++) r = L[k] - idx[k] < r ? L[k] - idx[k] : r;
    float* b[K][8];
    for (int c = 0; c < K; c++)
      for (int k = 0; k < 8; k++) b[c][k] = buf[c][k] + idx[k];
    int j = r >= Lanes::width ? Lanes::template groups<K>(lp, b, r, in, out, i, g, x) : 0;
    for (; j < r; j++)
      for (int c = 0; c < K; c++) out[c][i + j] = mutetines_sample(lp[c], b[c], j, in[c][i + j], g[c], x[c]);
    i += r;
    for (int k = 0; k < 8; k++) {
      idx[k] += r;
      if (idx[k] == L[k]) idx[k] = 0;
    }
  }
  for (int c = 0; c < K; c++) {
    mutetines_state<Tuning>& t = *s[c];
    t.x_input = x[c];
    t.x_idx1 = idx[0], t.x_idx2 = idx[1], t.x_idx3 = idx[2], t.x_idx4 = idx[3];
    t.x_idx5 = idx[4], t.x_idx6 = idx[5], t.x_idx7 = idx[6], t.x_idx8 = idx[7];
    t.x_store1 = lp[c][0], t.x_store2 = lp[c][1], t.x_store3 = lp[c][2], t.x_store4 = lp[c][3];
    t.x_store5 = lp[c][4], t.x_store6 = lp[c][5], t.x_store7 = lp[c][6], t.x_store8 = lp[c][7];
  }
}

// Four samples: the eight low-pass recursions side by side as two vectors of
// four combs (lo, hi); the lines' values are turned from comb order into
// sample order, and the states after each sample back, by transposition.
// The sums of the states after samples 0 to 2 are the outputs of samples 1 to
// 3; the one after sample 3 is handed on in `sum` to the next group's first.
// Returns the last input.
struct mutetines_lanes4 {
  static constexpr int width = 4;
  struct states {
    lanes4 lo, hi;  // combs 0-3 and 4-7
  };
  static float group(states& st, float* const* b, int j, const float* in, float* out, const mutetines_gains& g,
                     float& sum);
  static void load(states& st, const float* lp) { st = {load4(lp), load4(lp + 4)}; }
  static void store(float* lp, const states& st) {
    store4(lp, st.lo);
    store4(lp + 4, st.hi);
  }
  template <int K>
  static int groups(float (*lp)[8], float* const (*b)[8], int r, const float* const* in, float* const* out, int i,
                    const mutetines_gains* g, float* x);
};

inline float mutetines_lanes4::group(states& st, float* const* b, int j, const float* in, float* out,
                                     const mutetines_gains& g, float& sum) {
  const lanes4 att = splat4(g.attenuator), dmp = splat4(g.damp), fb = splat4(g.feedback);
  const lanes4 xv = input_guard4(load4(in) * splat4(input_gain));
  lanes4 a0 = load4(b[0] + j), a1 = load4(b[1] + j), a2 = load4(b[2] + j), a3 = load4(b[3] + j);
  lanes4 c0 = load4(b[4] + j), c1 = load4(b[5] + j), c2 = load4(b[6] + j), c3 = load4(b[7] + j);
  transpose4(a0, a1, a2, a3);  // a_t: what the lines of combs 0-3 give at sample t
  transpose4(c0, c1, c2, c3);
  lanes4 lo = st.lo, hi = st.hi;
  a0 = lo = a0 * att + lo * dmp;  // a_t, c_t: the states after sample t
  c0 = hi = c0 * att + hi * dmp;
  a1 = lo = a1 * att + lo * dmp;
  c1 = hi = c1 * att + hi * dmp;
  a2 = lo = a2 * att + lo * dmp;
  c2 = hi = c2 * att + hi * dmp;
  a3 = lo = a3 * att + lo * dmp;
  c3 = hi = c3 * att + hi * dmp;
  st = {lo, hi};
  transpose4(a0, a1, a2, a3);  // a_k: comb k's states after the four samples
  transpose4(c0, c1, c2, c3);
  // Comb 0 to 7, as the sample-by-sample sum.
  const lanes4 after = a0 + a1 + a2 + a3 + c0 + c1 + c2 + c3;
  store4(out, output_gate4(__builtin_shufflevector(splat4(sum), after, 0, 4, 5, 6)));
  sum = after[3];
  store4(b[0] + j, a0 * fb + xv);
  store4(b[1] + j, a1 * fb + xv);
  store4(b[2] + j, a2 * fb + xv);
  store4(b[3] + j, a3 * fb + xv);
  store4(b[4] + j, c0 * fb + xv);
  store4(b[5] + j, c1 * fb + xv);
  store4(b[6] + j, c2 * fb + xv);
  store4(b[7] + j, c3 * fb + xv);
  return xv[3];
}

// The groups of a run of r samples from sample i of K channels, the states
// in registers from group to group; the output of a group's first sample is
// the sum the group before left. Returns the samples done.
template <class Lanes, int K>
inline __attribute__((always_inline)) int mutetines_groups(float (*lp)[8], float* const (*b)[8], int r,
                                                           const float* const* in, float* const* out, int i,
                                                           const mutetines_gains* g, float* x) {
  typename Lanes::states st[K];
  float sum[K];
  for (int c = 0; c < K; c++) {
    sum[c] = lp[c][0];
    for (int k = 1; k < 8; k++) sum[c] = sum[c] + lp[c][k];
    Lanes::load(st[c], lp[c]);
  }
  int j = 0;
  for (; j + Lanes::width <= r; j += Lanes::width)
    for (int c = 0; c < K; c++) x[c] = Lanes::group(st[c], b[c], j, in[c] + i + j, out[c] + i + j, g[c], sum[c]);
  for (int c = 0; c < K; c++) Lanes::store(lp[c], st[c]);
  return j;
}

template <int K>
inline int mutetines_lanes4::groups(float (*lp)[8], float* const (*b)[8], int r, const float* const* in,
                                    float* const* out, int i, const mutetines_gains* g, float* x) {
  return mutetines_groups<mutetines_lanes4, K>(lp, b, r, in, out, i, g, x);
}

template <class Tuning>
void run_lanes4(mutetines_state<Tuning>& s, const float* in, float* out, int n) {
  mutetines_state<Tuning>* const one[1] = {&s};
  mutetines_runs<Tuning, mutetines_lanes4, 1>(one, &in, &out, n);
}

#ifdef BRISOLDE_WIDE
// Eight samples, all eight combs in one vector; the sums as with four lanes.
struct mutetines_lanes8 {
  static constexpr int width = 8;
  using states = lanes8;
  BRISOLDE_WIDE_TARGET static float group(states& st, float* const* b, int j, const float* in, float* out,
                                          const mutetines_gains& g, float& sum);
  BRISOLDE_WIDE_TARGET static void load(states& st, const float* lp) { st = load8(lp); }
  BRISOLDE_WIDE_TARGET static void store(float* lp, const states& st) { store8(lp, st); }
  template <int K>
  BRISOLDE_WIDE_TARGET static int groups(float (*lp)[8], float* const (*b)[8], int r, const float* const* in,
                                         float* const* out, int i, const mutetines_gains* g, float* x);
};

BRISOLDE_WIDE_TARGET inline float mutetines_lanes8::group(states& st, float* const* b, int j, const float* in,
                                                          float* out, const mutetines_gains& g, float& sum) {
  const lanes8 att = splat8(g.attenuator), dmp = splat8(g.damp), fb = splat8(g.feedback);
  const lanes8 xv = input_guard8(load8(in) * splat8(input_gain));
  lanes8 a[8];
  for (int k = 0; k < 8; k++) a[k] = load8(b[k] + j);
  transpose8(a);  // a[t]: what the eight lines give at sample t
  for (int t = 0; t < 8; t++) a[t] = st = a[t] * att + st * dmp;  // the states after sample t
  transpose8(a);  // a[k]: comb k's states after the eight samples
  lanes8 after = a[0];
  for (int k = 1; k < 8; k++) after = after + a[k];
  store8(out, output_gate8(__builtin_shufflevector(splat8(sum), after, 0, 8, 9, 10, 11, 12, 13, 14)));
  sum = after[7];
  for (int k = 0; k < 8; k++) store8(b[k] + j, a[k] * fb + xv);
  return xv[7];
}

template <int K>
BRISOLDE_WIDE_TARGET inline int mutetines_lanes8::groups(float (*lp)[8], float* const (*b)[8], int r,
                                                         const float* const* in, float* const* out, int i,
                                                         const mutetines_gains* g, float* x) {
  return mutetines_groups<mutetines_lanes8, K>(lp, b, r, in, out, i, g, x);
}

template <class Tuning>
BRISOLDE_WIDE_TARGET void run_lanes8(mutetines_state<Tuning>& s, const float* in, float* out, int n) {
  mutetines_state<Tuning>* const one[1] = {&s};
  mutetines_runs<Tuning, mutetines_lanes8, 1>(one, &in, &out, n);
}
#endif

// K channels at once, whose lines stand at the same positions.
template <int K, class Tuning>
void run_lanes4(mutetines_state<Tuning>* const* s, const float* const* in, float* const* out, int n) {
  mutetines_runs<Tuning, mutetines_lanes4, K>(s, in, out, n);
}

#ifdef BRISOLDE_WIDE
template <int K, class Tuning>
BRISOLDE_WIDE_TARGET void run_lanes8(mutetines_state<Tuning>* const* s, const float* const* in, float* const* out,
                                     int n) {
  mutetines_runs<Tuning, mutetines_lanes8, K>(s, in, out, n);
}
#endif

template <class Tuning>
inline bool same_positions(const mutetines_state<Tuning>& a, const mutetines_state<Tuning>& b) {
  return a.x_idx1 == b.x_idx1 && a.x_idx2 == b.x_idx2 && a.x_idx3 == b.x_idx3 && a.x_idx4 == b.x_idx4 &&
         a.x_idx5 == b.x_idx5 && a.x_idx6 == b.x_idx6 && a.x_idx7 == b.x_idx7 && a.x_idx8 == b.x_idx8;
}

template <int K, class Tuning>
void run_together(mutetines_state<Tuning>* s, const float* in, float* out, int n, bool wide) {
  mutetines_state<Tuning>* st[K];
  const float* ip[K];
  float* op[K];
  for (int k = 0; k < K; k++) {
    st[k] = s + k;
    ip[k] = in + (std::size_t)k * (std::size_t)n;
    op[k] = out + (std::size_t)k * (std::size_t)n;
  }
#ifdef BRISOLDE_WIDE
  if (wide) {
    run_lanes8<K>(st, ip, op, n);
    return;
  }
#endif
  (void)wide;
  run_lanes4<K>(st, ip, op, n);
}

template <class Tuning>
void run(mutetines_state<Tuning>& s, const float* in, float* out, int n) {
  run_together<1>(&s, in, out, n, wide_lanes());
}

// nch channels (s[c]; channel after channel of n samples in in and out, which
// may be the same): four or two at a time where their lines stand at the same
// positions, as they do unless the channel count grew while the signal ran;
// one by one otherwise.
template <class Tuning>
void run_channels(mutetines_state<Tuning>* s, int nch, const float* in, float* out, int n, bool wide) {
  int c = 0;
  auto together = [&](int k) {
    if (c + k > nch) return false;
    for (int d = 1; d < k; d++)
      if (!same_positions(s[c], s[c + d])) return false;
    return true;
  };
  while (c < nch) {
    const std::size_t at = (std::size_t)c * (std::size_t)n;
    if (together(4)) {
      run_together<4>(s + c, in + at, out + at, n, wide);
      c += 4;
    } else if (together(2)) {
      run_together<2>(s + c, in + at, out + at, n, wide);
      c += 2;
    } else {
      run_together<1>(s + c, in + at, out + at, n, wide);
      c += 1;
    }
  }
}

template <class Tuning>
void run_channels(mutetines_state<Tuning>* s, int nch, const float* in, float* out, int n) {
  run_channels(s, nch, in, out, n, wide_lanes());
}

}  // namespace brisolde::reverb
