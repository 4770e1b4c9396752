// tines~'s undamped comb bank: eight feedback combs in parallel on the same
// attenuated input, summed into one output. Host-free; single precision, each
// comb's line value y * feedback + x (multiply, then add) and the sum from
// comb 1 to comb 8 in every sample. One template serves both tunings.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <type_traits>

#include "groups.h"
#include "lines.h"
#include "tuning.h"

namespace brisolde::reverb {

// Eight channels' banks side by side (groups.h).
template <class Tuning>
struct tines_group {
  static constexpr int count = comb_count;
  static constexpr auto& lengths = Tuning::comb_lengths;
  float line[lines_total(Tuning::comb_lengths) * group_width];
  float input[group_width];
  std::int32_t pos[comb_count];
};

template <class Tuning>
struct tines_state {
  using group = tines_group<Tuning>;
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
  float x_input;     // the current sample after gain and guard
  float x_feedback;  // shared by all eight combs
  std::int32_t x_idx1, x_idx2, x_idx3, x_idx4, x_idx5, x_idx6, x_idx7, x_idx8;  // read/write positions

  static auto lines(auto& s) { return comb_lines(s); }
  static auto positions(auto& s) { return comb_positions(s); }
};

static_assert(std::is_trivially_copyable_v<tines_state<left_tuning>>);

// The settings of a new bank; its lines and positions come cleared.
template <class Tuning>
inline void init(tines_state<Tuning>& s) {
  s.x_input = 0.0f;
  s.x_feedback = initial_feedback;
}

// Silent lines at position 0; the settings stay.
template <class Tuning>
inline void clear(tines_state<Tuning>& s) {
  clear_lines(s);
  s.x_input = 0.0f;
}

// A NaN decay is ignored: the lines would never shed it.
template <class Tuning>
inline void set_decay(tines_state<Tuning>& s, float decay) {
  if (std::isnan(decay)) return;
  s.x_feedback = decay_to_feedback(decay);
}

// A stretch at a time, comb after comb; the sum still runs from the first
// comb to the eighth in every sample.
struct tines_body {
  template <int w, class Tuning>
  static inline __attribute__((always_inline)) void go(tines_state<Tuning>& s, const float* in, float* out, int n);
};

template <int w, class Tuning>
inline __attribute__((always_inline)) void tines_body::go(tines_state<Tuning>& s, const float* in, float* out,
                                                         int n) {
  constexpr const int* L = Tuning::comb_lengths;
  const auto line = lines_of(s);
  const auto pos = positions_of(s);
  const float feedback = s.x_feedback;
  float x[stretch], sum[stretch];
  prefetch_lines(s, n);
  for (int i = 0; i < n; i += stretch) {
    const int m = n - i < stretch ? n - i : stretch;
    input_guard_stretch<true, w>(in + i, input_gain, x, m);
    *pos[0] = along(
        line[0], L[0], *pos[0], m, [&](float* b, int j0, int r) __attribute__((always_inline)) {
          for (int j = 0; j < r; j++) {
            float y = b[j];
            sum[j0 + j] = y;
            b[j] = y * feedback + x[j0 + j];
          }
        });
    for (int k = 1; k < comb_count; k++)
      *pos[k] = along(
          line[k], L[k], *pos[k], m, [&](float* b, int j0, int r) __attribute__((always_inline)) {
            for (int j = 0; j < r; j++) {
              float y = b[j];
              sum[j0 + j] = sum[j0 + j] + y;
              b[j] = y * feedback + x[j0 + j];
            }
          });
    for (int j = 0; j < m; j++) out[i + j] = comb_output_gate(sum[j]);
    s.x_input = x[m - 1];
  }
}

// One block of n samples; in and out may be the same. wide: eight lanes
// (cpu::wide(), asked once by the caller).
template <class Tuning>
void run(tines_state<Tuning>& s, const float* in, float* out, int n, bool wide) {
  run_stage<tines_body>(s, in, out, n, wide);
}

template <class Tuning>
inline void put_lanes_extra(tines_group<Tuning>& g, int c, const tines_state<Tuning>& s) {
  g.input[c] = s.x_input;
}

template <class Tuning>
inline void take_lanes_extra(tines_state<Tuning>& s, const tines_group<Tuning>& g, int c) {
  s.x_input = g.input[c];
}

// The bank on eight channels' lanes, sample after sample through the eight
// combs, each lane as tines_body does it (the sum from comb 1 to comb 8); s:
// the channels' own states, for their settings.
template <class V, class Tuning>
inline __attribute__((always_inline)) void lanes_block(tines_group<Tuning>& g, const tines_state<Tuning>* s,
                                                       const float* const* in, float* const* out, int n) {
  V fb[group_width / width_of<V>];
  lanes_of_setting(fb, s, [](const tines_state<Tuning>& t) { return t.x_feedback; });
  lanes_pass<V, true>(
      g, in, out, n, g.input, [&](float* const* b, std::size_t at, int h, V& u) __attribute__((always_inline)) {
        V sum;
        vload(sum, b[0] + at);
        vstore(b[0] + at, sum * fb[h] + u);
        for (int k = 1; k < comb_count; k++) {
          V y;
          vload(y, b[k] + at);
          sum = sum + y;
          vstore(b[k] + at, y * fb[h] + u);
        }
        gate_lanes(sum);
        u = sum;
      });
}

}  // namespace brisolde::reverb
