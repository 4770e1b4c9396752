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
  float line[lines_total(Tuning::comb_lengths)];  // comb 1 to comb 8, one after the other
  float input;                                    // the current sample after gain and guard
  float feedback;                                 // shared by all eight combs
  std::int32_t pos[comb_count];                   // each line's read/write position
};

static_assert(std::is_trivially_copyable_v<tines_state<left_tuning>>);

// The settings of a new bank; its lines and positions come cleared.
template <class Tuning>
inline void init(tines_state<Tuning>& s) {
  s.input = 0.0f;
  s.feedback = initial_feedback;
}

// Silent lines at position 0; the settings stay.
template <class Tuning>
inline void clear(tines_state<Tuning>& s) {
  std::fill(std::begin(s.line), std::end(s.line), 0.0f);
  std::fill(std::begin(s.pos), std::end(s.pos), 0);
  s.input = 0.0f;
}

// A NaN decay is ignored: the lines would never shed it.
template <class Tuning>
inline void set_decay(tines_state<Tuning>& s, float decay) {
  if (std::isnan(decay)) return;
  s.feedback = decay_to_feedback(decay);
}

// A stretch at a time, comb after comb; the sum still runs from the first
// comb to the eighth in every sample.
struct tines_body {
  template <class Tuning>
  static inline __attribute__((always_inline)) void go(tines_state<Tuning>& s, const float* in, float* out, int n);
};

template <class Tuning>
inline __attribute__((always_inline)) void tines_body::go(tines_state<Tuning>& s, const float* in, float* out,
                                                         int n) {
  constexpr const int* L = Tuning::comb_lengths;
  const auto line = lines_of(s);
  const float feedback = s.feedback;
  float x[stretch], sum[stretch];
  prefetch_lines(s, n);
  for (int i = 0; i < n; i += stretch) {
    const int m = n - i < stretch ? n - i : stretch;
    input_guard_stretch<true>(in + i, input_gain, x, m);
    s.pos[0] = along(
        line[0], L[0], s.pos[0], m, [&](float* b, int j0, int r) __attribute__((always_inline)) {
          for (int j = 0; j < r; j++) {
            float y = b[j];
            sum[j0 + j] = y;
            b[j] = y * feedback + x[j0 + j];
          }
        });
    for (int k = 1; k < comb_count; k++)
      s.pos[k] = along(
          line[k], L[k], s.pos[k], m, [&](float* b, int j0, int r) __attribute__((always_inline)) {
            for (int j = 0; j < r; j++) {
              float y = b[j];
              sum[j0 + j] = sum[j0 + j] + y;
              b[j] = y * feedback + x[j0 + j];
            }
          });
    for (int j = 0; j < m; j++) out[i + j] = comb_output_gate(sum[j]);
    s.input = x[m - 1];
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
  g.input[c] = s.input;
}

template <class Tuning>
inline void take_lanes_extra(tines_state<Tuning>& s, const tines_group<Tuning>& g, int c) {
  s.input = g.input[c];
}

// The bank on eight channels' lanes, sample after sample through the eight
// combs, each lane as tines_body does it (the sum from comb 1 to comb 8); s:
// the channels' own states, for their settings.
template <class V, class Tuning>
inline __attribute__((always_inline)) void lanes_block(tines_group<Tuning>& g, const tines_state<Tuning>* s,
                                                       const float* const* in, float* const* out, int n) {
  V fb[group_width / width_of<V>];
  lanes_of_setting(fb, s, [](const tines_state<Tuning>& t) { return t.feedback; });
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
