// Eight channels of a reverb stage side by side. Their lines are laid out
// interleaved: sample p of line k of lane c at (start of line k + p) * 8 + c,
// with one position per line for all eight, so that one vector load reads
// every channel's sample at the same position. Each lane does exactly what
// the one-channel form does to its channel, in the same order, so it gives
// that form's bits: the lines hold only finite values (the input guard keeps
// out every infinity and NaN), so no operand order decides between NaNs.
// The lanes are eight floats where the processor has AVX2, else two vectors
// of four. Host-free; single precision.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "lanes.h"
#include "lines.h"
#include "tuning.h"

namespace brisolde::reverb {

// Channels in a group.
inline constexpr int group_width = 8;

// The vector forms below are written once for both widths: plain vector
// arithmetic, inlined into a function compiled for AVX2 (eight lanes) or not
// (four). Vectors pass by reference, so nothing depends on the vector ABI.
template <class V>
inline constexpr int width_of = (int)(sizeof(V) / sizeof(float));

template <class V>
inline __attribute__((always_inline)) void vload(V& v, const float* p) {
  std::memcpy(&v, p, sizeof v);
}

template <class V>
inline __attribute__((always_inline)) void vstore(float* p, const V& v) {
  std::memcpy(p, &v, sizeof v);
}

// comb_output_gate, lane by lane.
template <class V>
inline __attribute__((always_inline)) void gate_lanes(V& s) {
  using I = typename int_lanes<V>::type;
  const I quiet = (s < comb_output_floor) & (s > -comb_output_floor);
  s = (V)((I)s & ~quiet);
}

// allpass_output_flush, lane by lane.
template <class V>
inline __attribute__((always_inline)) void flush_lanes(V& y) {
  using I = typename int_lanes<V>::type;
  const I b = (I)y;
  y = (V)(b & ~((b & (std::int32_t)exp_mask) == 0));
}

// Rows become columns.
inline __attribute__((always_inline)) void transpose_lanes(lanes4* r) { transpose4(r[0], r[1], r[2], r[3]); }

#ifdef BRISOLDE_WIDE
inline __attribute__((always_inline)) void transpose_lanes(lanes8* r) { transpose8(r); }
#endif

// A stretch of m samples from sample i of the eight channels in[c], turned
// into vectors across the channels: x[j][h] holds sample i + j of lanes
// h * w to h * w + w - 1 (w = width_of<V>), times g where gained, guarded.
template <class V, bool gained>
inline __attribute__((always_inline)) void lanes_in(const float* const* in, int i, int m, float g,
                                                    V (*x)[group_width / width_of<V>]) {
  constexpr int w = width_of<V>, H = group_width / w;
  int j = 0;
  for (; j + w <= m; j += w)
    for (int h = 0; h < H; h++) {
      V r[w];
      for (int c = 0; c < w; c++) vload(r[c], in[h * w + c] + i + j);
      transpose_lanes(r);  // r[t]: sample i + j + t across the lanes
      for (int t = 0; t < w; t++) {
        if constexpr (gained) r[t] = r[t] * g;
        guard_lanes(r[t]);
        x[j + t][h] = r[t];
      }
    }
  for (; j < m; j++)
    for (int h = 0; h < H; h++) {
      V r;
      for (int c = 0; c < w; c++) r[c] = in[h * w + c][i + j];
      if constexpr (gained) r = r * g;
      guard_lanes(r);
      x[j][h] = r;
    }
}

// The way back: y[j][h] to sample i + j of each channel's out[c].
template <class V>
inline __attribute__((always_inline)) void lanes_out(V (*y)[group_width / width_of<V>], float* const* out, int i,
                                                     int m) {
  constexpr int w = width_of<V>, H = group_width / w;
  int j = 0;
  for (; j + w <= m; j += w)
    for (int h = 0; h < H; h++) {
      V r[w];
      for (int t = 0; t < w; t++) r[t] = y[j + t][h];
      transpose_lanes(r);  // r[c]: lane h * w + c's samples
      for (int c = 0; c < w; c++) vstore(out[h * w + c] + i + j, r[c]);
    }
  for (; j < m; j++)
    for (int h = 0; h < H; h++)
      for (int c = 0; c < w; c++) out[h * w + c][i + j] = y[j][h][c];
}

// The m samples of a stretch as runs in which no line of the group wraps:
// f(j, r, b) for r samples from stretch sample j on, b[k] pointing at line
// k's slots at its position. The positions follow.
template <class Group, class F>
inline __attribute__((always_inline)) void runs_of(Group& g, int m, F f) {
  constexpr auto at = line_starts(Group::lengths);
  for (int j = 0; j < m;) {
    int r = m - j;
    for (int k = 0; k < Group::count; k++) {
      const int left = Group::lengths[k] - (int)g.pos[k];
      r = left < r ? left : r;
    }
    float* b[Group::count];
    for (int k = 0; k < Group::count; k++) b[k] = g.line + ((std::size_t)at[k] + (std::size_t)g.pos[k]) * group_width;
    f(j, r, b);
    j += r;
    for (int k = 0; k < Group::count; k++) {
      g.pos[k] += r;
      if (g.pos[k] == Group::lengths[k]) g.pos[k] = 0;
    }
  }
}

// One setting of the eight channels, lane by lane.
template <class V, class State, class F>
inline __attribute__((always_inline)) void lanes_of_setting(V* v, const State* s, F setting) {
  constexpr int w = width_of<V>;
  for (int h = 0; h < group_width / w; h++)
    for (int c = 0; c < w; c++) v[h][c] = setting(s[h * w + c]);
}

// A channel's lines into lane c of a group's, turned so that they stand at
// the group's positions: the lines' outputs from then on are the same.
template <class State, class Group>
void put_lane(Group& g, int c, const State& s) {
  constexpr auto at = line_starts(State::lengths);
  const auto line = lines_of(s);
  const auto pos = positions_of(s);
  for (int k = 0; k < State::count; k++) {
    const int L = State::lengths[k];
    const float* from = line[k];
    float* to = g.line + (std::size_t)at[k] * group_width + c;
    int p = (int)*pos[k], q = (int)g.pos[k];
    for (int j = 0; j < L; j++) {
      to[(std::size_t)q * group_width] = from[p];
      if (++p == L) p = 0;
      if (++q == L) q = 0;
    }
  }
}

// Lane c of a group back into a channel's own lines, at the group's positions.
template <class State, class Group>
void take_lane(State& s, const Group& g, int c) {
  constexpr auto at = line_starts(State::lengths);
  const auto line = lines_of(s);
  const auto pos = positions_of(s);
  for (int k = 0; k < State::count; k++) {
    const int L = State::lengths[k];
    const float* from = g.line + (std::size_t)at[k] * group_width + c;
    float* to = line[k];
    for (int p = 0; p < L; p++) to[p] = from[(std::size_t)p * group_width];
    *pos[k] = g.pos[k];
  }
}

// Channels 8q to 8q + 7 of s into group q, for q below groups; the group
// takes the positions of its first channel. Then their own states rest
// (their settings still serve) until ungroup.
template <class State>
void regroup(typename State::group* g, int groups, const State* s) {
  for (int q = 0; q < groups; q++) {
    const State* first = s + (std::size_t)q * group_width;
    const auto pos = positions_of(*first);
    for (int k = 0; k < State::count; k++) g[q].pos[k] = *pos[k];
    for (int c = 0; c < group_width; c++) {
      put_lane(g[q], c, first[c]);
      put_lanes_extra(g[q], c, first[c]);
    }
  }
}

// The way back, for every grouped channel.
template <class State>
void ungroup(State* s, const typename State::group* g, int groups) {
  for (int q = 0; q < groups; q++)
    for (int c = 0; c < group_width; c++) {
      State& t = s[(std::size_t)q * group_width + c];
      take_lane(t, g[q], c);
      take_lanes_extra(t, g[q], c);
    }
}

// A stage's pass over a block of a group on lanes V: for each stretch, the
// input across the lanes (times the input gain where gained, guarded; its
// last sample of each lane into input where given), then sample after
// sample, in runs in which no line wraps, step(b, at, h, u), which turns
// vector h's input u into its output, the lines' slots at b[k] + at; then
// the outputs back to the channels.
template <class V, bool gained, class Group, class Step>
inline __attribute__((always_inline)) void lanes_pass(Group& g, const float* const* in, float* const* out, int n,
                                                      float* input, Step step) {
  constexpr int w = width_of<V>, H = group_width / w;
  V x[stretch][H];
  for (int i = 0; i < n; i += stretch) {
    const int m = n - i < stretch ? n - i : stretch;
    lanes_in<V, gained>(in, i, m, input_gain, x);
    if (input)
      for (int c = 0; c < group_width; c++) input[c] = x[m - 1][c / w][c % w];
    runs_of(
        g, m, [&](int j, int r, float* const* b) __attribute__((always_inline)) {
          for (int t = 0; t < r; t++)
            for (int h = 0; h < H; h++) step(b, (std::size_t)t * group_width + (std::size_t)(h * w), h, x[j + t][h]);
        });
    lanes_out(x, out, i, m);
  }
}

// One block of a group (in[c], out[c]: lane c's n samples) through the
// stage's lanes_block<V>: on eight lanes where wide, else on two vectors of
// four.
#ifdef BRISOLDE_WIDE
template <class Group, class State>
BRISOLDE_WIDE_TARGET void run_group8(Group& g, const State* s, const float* const* in, float* const* out, int n) {
  lanes_block<lanes8>(g, s, in, out, n);
}
#endif

template <class Group, class State>
void run_group(Group& g, const State* s, const float* const* in, float* const* out, int n, bool wide) {
#ifdef BRISOLDE_WIDE
  if (wide) {
    run_group8(g, s, in, out, n);
    return;
  }
#endif
  (void)wide;
  lanes_block<lanes4>(g, s, in, out, n);
}

// nch channels of a stage (s[c]; channel after channel of n samples in in
// and out, which may be the same): the first groups * 8 in their groups g,
// their own states giving the settings, the rest as the stage runs them
// without groups.
template <class State>
void run_channels(State* s, typename State::group* g, int groups, int nch, const float* in, float* out, int n,
                  bool wide) {
  int c = 0;
  for (int q = 0; q < groups && c + group_width <= nch; q++, c += group_width) {
    const float* ip[group_width];
    float* op[group_width];
    for (int k = 0; k < group_width; k++) {
      ip[k] = in + (std::size_t)(c + k) * (std::size_t)n;
      op[k] = out + (std::size_t)(c + k) * (std::size_t)n;
    }
    run_group(g[q], s + c, ip, op, n, wide);
  }
  const std::size_t at = (std::size_t)c * (std::size_t)n;
  if (c < nch) run_channels(s + c, nch - c, in + at, out + at, n, wide);
}

}  // namespace brisolde::reverb
