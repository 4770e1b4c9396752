// mutetines~'s damped comb bank: eight feedback combs in parallel, each with
// a one-pole low-pass in its feedback path, summed into one output. Host-free;
// single precision: per sample the sum of the low-passes' states from comb 1
// to comb 8, then for each comb v * attenuator + state * damp (both products,
// then their sum) and state * feedback + x. One template serves both tunings.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

#include "groups.h"
#include "lines.h"
#include "tuning.h"

namespace brisolde::reverb {

// Eight channels' banks side by side (groups.h).
template <class Tuning>
struct mutetines_group {
  static constexpr int count = comb_count;
  static constexpr auto& lengths = Tuning::comb_lengths;
  float line[lines_total(Tuning::comb_lengths) * group_width];
  float input[group_width];
  float store[comb_count * group_width];  // comb k's low-pass state of lane c at k * 8 + c
  std::int32_t pos[comb_count];
};

template <class Tuning>
struct mutetines_state {
  using group = mutetines_group<Tuning>;
  static constexpr int count = comb_count;
  static constexpr auto& lengths = Tuning::comb_lengths;
  float x_buf1[lengths[0]];  // comb 1 to comb 8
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
  float x_store1, x_store2, x_store3, x_store4, x_store5, x_store6, x_store7, x_store8;  // low-pass states
  std::int32_t x_idx1, x_idx2, x_idx3, x_idx4, x_idx5, x_idx6, x_idx7, x_idx8;          // read/write positions

  static auto lines(auto& s) { return comb_lines(s); }
  static auto positions(auto& s) { return comb_positions(s); }
  // Each comb's low-pass state.
  static auto stores(auto& s) {
    return std::array{&s.x_store1, &s.x_store2, &s.x_store3, &s.x_store4,
                      &s.x_store5, &s.x_store6, &s.x_store7, &s.x_store8};
  }
};

static_assert(std::is_trivially_copyable_v<mutetines_state<left_tuning>>);

// The settings of a new bank; its lines, low-pass states and positions come
// cleared.
template <class Tuning>
inline void init(mutetines_state<Tuning>& s) {
  s.x_input = 0.0f;
  s.x_damp = initial_damp;
  s.x_attenuator = initial_attenuator;
  s.x_feedback = initial_feedback;
}

// Silent lines and low-passes at position 0; the settings stay.
template <class Tuning>
inline void clear(mutetines_state<Tuning>& s) {
  clear_lines(s);
  for (float* lp : mutetines_state<Tuning>::stores(s)) *lp = 0.0f;
  s.x_input = 0.0f;
}

// A NaN decay or tone is ignored: the lines and states would never shed it.
template <class Tuning>
inline void set_decay(mutetines_state<Tuning>& s, float decay) {
  if (std::isnan(decay)) return;
  s.x_feedback = decay_to_feedback(decay);
}

template <class Tuning>
inline void set_tone(mutetines_state<Tuning>& s, float tone) {
  if (std::isnan(tone)) return;
  damping d = tone_to_damp(tone);
  s.x_damp = d.damp;
  s.x_attenuator = d.attenuator;
}

struct mutetines_gains {
  float damp, attenuator, feedback;
};

// One sample of the bank, where a block has fewer samples left than a group:
// the output from the states the previous sample left, then each comb's
// low-pass and line.
inline float mutetines_sample(float* lp, float* const* b, int j, float in, const mutetines_gains& g, float& x) {
  x = reverb_input_guard(in * input_gain);
  float sum = lp[0];
  for (int k = 1; k < comb_count; k++) sum = sum + lp[k];
  for (int k = 0; k < comb_count; k++) {
    lp[k] = b[k][j] * g.attenuator + lp[k] * g.damp;
    b[k][j] = lp[k] * g.feedback + x;
  }
  return comb_output_gate(sum);
}

// The eight low-pass states of a bank, whose fields lie side by side, in and
// out of one array of eight floats: copied as the struct's bytes, so that a
// block's last states go in one store and the next block's first load takes
// them whole, straight from that store.
template <class State>
inline auto* stores_bytes(State& s) {
  using S = std::remove_const_t<State>;
  static_assert(offsetof(S, x_store8) == offsetof(S, x_store1) + (comb_count - 1) * sizeof(float));
  using byte = std::conditional_t<std::is_const_v<State>, const unsigned char, unsigned char>;
  return reinterpret_cast<byte*>(&s) + offsetof(S, x_store1);
}

template <class Tuning>
inline void load_stores(const mutetines_state<Tuning>& s, float (&lp)[comb_count]) {
  std::memcpy(lp, stores_bytes(s), sizeof lp);
}

template <class Tuning>
inline void save_stores(mutetines_state<Tuning>& s, const float (&lp)[comb_count]) {
  std::memcpy(stores_bytes(s), lp, sizeof lp);
}

// The W slots of a line of length L from position p on, across its wrap,
// gathered into lanes one by one: where the last slots were written by the
// group before, a vector load over them would wait for that write to reach
// the cache, and one from a copy written slot by slot would wait likewise.
template <class V, std::size_t... t>
inline __attribute__((always_inline)) void gather_across(V& v, const float* line, int L, int p,
                                                         std::index_sequence<t...>) {
  v = V{line[p + (int)t < L ? p + (int)t : p + (int)t - L]...};
}

// The whole groups of a block of K channels (s[c]) through Lanes::group, the
// low-pass states in registers from group to group: runs of groups in which
// no line wraps, and between them a group across the wraps. idx: the
// positions, advanced. Returns the samples done.
template <class Lanes, int K, class State>
inline __attribute__((always_inline)) int mutetines_block(State* const* s, const std::array<float*, comb_count>* buf,
                                                          std::int32_t* idx, const int* L, const float* const* in,
                                                          float* const* out, int n, const mutetines_gains* g,
                                                          float* x) {
  constexpr int W = Lanes::width;
  typename Lanes::states st[K];
  float sum[K];
  for (int c = 0; c < K; c++) {
    float lp[comb_count];
    load_stores(*s[c], lp);
    sum[c] = lp[0];
    for (int k = 1; k < comb_count; k++) sum[c] = sum[c] + lp[k];
    Lanes::load(st[c], lp);
  }
  int i = 0;
  while (n - i >= W) {
    int r = n - i;
    for (int k = 0; k < comb_count; k++) r = L[k] - idx[k] < r ? L[k] - idx[k] : r;
    float* b[K][comb_count];
    for (int c = 0; c < K; c++)
      for (int k = 0; k < comb_count; k++) b[c][k] = buf[c][k] + idx[k];
    if (r >= W) {
      r -= r % W;
      for (int j = 0; j < r; j += W)
        for (int c = 0; c < K; c++) x[c] = Lanes::group(st[c], b[c], j, in[c] + i + j, out[c] + i + j, g[c], sum[c]);
    } else {
      // One group across the wraps: the lines that wrap in it through a
      // copy of their slots in sample order, put back after.
      r = W;
      alignas(sizeof(typename Lanes::vector)) float across[K][comb_count][W];
      for (int c = 0; c < K; c++)
        for (int k = 0; k < comb_count; k++)
          if (L[k] - idx[k] < W) {
            typename Lanes::vector v;
            gather_across(v, buf[c][k], L[k], idx[k], std::make_index_sequence<W>());
            vstore(across[c][k], v);
            b[c][k] = across[c][k];
          }
      for (int c = 0; c < K; c++) x[c] = Lanes::group(st[c], b[c], 0, in[c] + i, out[c] + i, g[c], sum[c]);
      for (int c = 0; c < K; c++)
        for (int k = 0; k < comb_count; k++)
          if (L[k] - idx[k] < W)
            for (int t = 0, p = idx[k]; t < W; t++, p = p + 1 == L[k] ? 0 : p + 1) buf[c][k][p] = across[c][k][t];
    }
    i += r;
    for (int k = 0; k < comb_count; k++) {
      idx[k] += r;
      if (idx[k] >= L[k]) idx[k] -= L[k];
    }
  }
  for (int c = 0; c < K; c++) {
    float lp[comb_count];
    Lanes::store(lp, st[c]);
    save_stores(*s[c], lp);
  }
  return i;
}

// A block of n samples of K channels whose lines stand at the same positions
// (channel c: s[c], in[c], out[c]), in groups of Lanes::width samples (4 or
// 8); only a block's last samples short of a group go one by one. The
// channels' groups take turns, so that the chains of their low-passes, each
// waiting on its own previous sample, run side by side.
template <class Tuning, class Lanes, int K>
inline __attribute__((always_inline)) void mutetines_runs(mutetines_state<Tuning>* const* s, const float* const* in,
                                                           float* const* out, int n) {
  constexpr const int* L = Tuning::comb_lengths;
  constexpr int W = Lanes::width;
  std::array<float*, comb_count> buf[K];
  mutetines_gains g[K];
  float x[K];
  std::int32_t idx[comb_count];
  for (int k = 0; k < comb_count; k++) idx[k] = *positions_of(*s[0])[k];
  for (int c = 0; c < K; c++) {
    buf[c] = lines_of(*s[c]);
    g[c] = {s[c]->x_damp, s[c]->x_attenuator, s[c]->x_feedback};
    x[c] = s[c]->x_input;
    prefetch_lines(*s[c], n);
  }
  int i = 0;
  if (n >= W) i = Lanes::template block<K>(s, buf, idx, L, in, out, n, g, x);
  for (; i < n; i++) {
    float* b[K][comb_count];
    for (int c = 0; c < K; c++)
      for (int k = 0; k < comb_count; k++) b[c][k] = buf[c][k] + idx[k];
    for (int c = 0; c < K; c++) {
      float lp[comb_count];
      load_stores(*s[c], lp);
      out[c][i] = mutetines_sample(lp, b[c], 0, in[c][i], g[c], x[c]);
      save_stores(*s[c], lp);
    }
    for (int k = 0; k < comb_count; k++)
      if (++idx[k] == L[k]) idx[k] = 0;
  }
  for (int c = 0; c < K; c++) {
    s[c]->x_input = x[c];
    const auto pos = positions_of(*s[c]);
    for (int k = 0; k < comb_count; k++) *pos[k] = idx[k];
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
  using vector = lanes4;
  static float group(states& st, float* const* b, int j, const float* in, float* out, const mutetines_gains& g,
                     float& sum);
  static void load(states& st, const float* lp) { st = {load4(lp), load4(lp + 4)}; }
  static void store(float* lp, const states& st) {
    store4(lp, st.lo);
    store4(lp + 4, st.hi);
  }
  // mutetines_block on these lanes.
  template <int K, class State>
  static int block(State* const* s, const std::array<float*, comb_count>* buf, std::int32_t* idx, const int* L,
                   const float* const* in, float* const* out, int n, const mutetines_gains* g, float* x) {
    return mutetines_block<mutetines_lanes4, K>(s, buf, idx, L, in, out, n, g, x);
  }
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
  using vector = lanes8;
  BRISOLDE_WIDE_TARGET static float group(states& st, float* const* b, int j, const float* in, float* out,
                                          const mutetines_gains& g, float& sum);
  BRISOLDE_WIDE_TARGET static void load(states& st, const float* lp) { st = load8(lp); }
  BRISOLDE_WIDE_TARGET static void store(float* lp, const states& st) { store8(lp, st); }
  template <int K, class State>
  BRISOLDE_WIDE_TARGET static int block(State* const* s, const std::array<float*, comb_count>* buf,
                                        std::int32_t* idx, const int* L, const float* const* in, float* const* out,
                                        int n, const mutetines_gains* g, float* x) {
    return mutetines_block<mutetines_lanes8, K>(s, buf, idx, L, in, out, n, g, x);
  }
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
  const auto p = positions_of(a), q = positions_of(b);
  for (int k = 0; k < comb_count; k++)
    if (*p[k] != *q[k]) return false;
  return true;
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

// One block of n samples; in and out may be the same. wide: eight lanes
// (cpu::wide(), asked once by the caller).
template <class Tuning>
void run(mutetines_state<Tuning>& s, const float* in, float* out, int n, bool wide) {
  run_together<1>(&s, in, out, n, wide);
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
inline void put_lanes_extra(mutetines_group<Tuning>& g, int c, const mutetines_state<Tuning>& s) {
  g.input[c] = s.x_input;
  const auto store = mutetines_state<Tuning>::stores(s);
  for (int k = 0; k < comb_count; k++) g.store[k * group_width + c] = *store[k];
}

template <class Tuning>
inline void take_lanes_extra(mutetines_state<Tuning>& s, const mutetines_group<Tuning>& g, int c) {
  s.x_input = g.input[c];
  const auto store = mutetines_state<Tuning>::stores(s);
  for (int k = 0; k < comb_count; k++) *store[k] = g.store[k * group_width + c];
}

// The bank on eight channels' lanes, sample after sample as mutetines_sample
// does it on each lane: the eight low-passes of a sample wait only on their
// own previous states, and eight channels share each wait. s: the channels'
// own states, for their settings.
template <class V, class Tuning>
inline __attribute__((always_inline)) void lanes_block(mutetines_group<Tuning>& g, const mutetines_state<Tuning>* s,
                                                       const float* const* in, float* const* out, int n) {
  constexpr int w = width_of<V>, H = group_width / w;
  V att[H], dmp[H], fb[H], st[comb_count][H];
  lanes_of_setting(att, s, [](const mutetines_state<Tuning>& t) { return t.x_attenuator; });
  lanes_of_setting(dmp, s, [](const mutetines_state<Tuning>& t) { return t.x_damp; });
  lanes_of_setting(fb, s, [](const mutetines_state<Tuning>& t) { return t.x_feedback; });
  for (int k = 0; k < comb_count; k++)
    for (int h = 0; h < H; h++) vload(st[k][h], g.store + k * group_width + h * w);
  lanes_pass<V, true>(
      g, in, out, n, g.input, [&](float* const* b, std::size_t at, int h, V& u) __attribute__((always_inline)) {
        V sum = st[0][h];
        for (int k = 1; k < comb_count; k++) sum = sum + st[k][h];
        gate_lanes(sum);
        for (int k = 0; k < comb_count; k++) {
          V v;
          vload(v, b[k] + at);
          st[k][h] = v * att[h] + st[k][h] * dmp[h];
          vstore(b[k] + at, st[k][h] * fb[h] + u);
        }
        u = sum;
      });
  for (int k = 0; k < comb_count; k++)
    for (int h = 0; h < H; h++) vstore(g.store + k * group_width + h * w, st[k][h]);
}

}  // namespace brisolde::reverb
