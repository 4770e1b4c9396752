// smear~'s diffusor: four allpass stages in series with a fixed feedback of
// 0.5. Host-free; single precision, each stage's line value b * 0.5 + u
// (multiply, then add) and its output b - u, stage 1 to stage 4 in every
// sample. One template serves both tunings.
#pragma once

#include <algorithm>
#include <cstdint>
#include <type_traits>

#include "groups.h"
#include "lines.h"
#include "tuning.h"

namespace brisolde::reverb {

// Eight channels' diffusors side by side (groups.h).
template <class Tuning>
struct smear_group {
  static constexpr int count = allpass_count;
  static constexpr auto& lengths = Tuning::allpass_lengths;
  float line[lines_total(Tuning::allpass_lengths) * group_width];
  std::intptr_t pos[allpass_count];
};

template <class Tuning>
struct smear_state {
  using group = smear_group<Tuning>;
  static constexpr int count = allpass_count;
  static constexpr auto& lengths = Tuning::allpass_lengths;
  float x_buf1[lengths[0]];  // stage 1, the first the signal passes, to stage 4
  float x_buf2[lengths[1]];
  float x_buf3[lengths[2]];
  float x_buf4[lengths[3]];
  std::intptr_t x_idx1, x_idx2, x_idx3, x_idx4;  // read/write positions

  static auto lines(auto& s) { return std::array{s.x_buf1, s.x_buf2, s.x_buf3, s.x_buf4}; }
  static auto positions(auto& s) { return std::array{&s.x_idx1, &s.x_idx2, &s.x_idx3, &s.x_idx4}; }
};

static_assert(std::is_trivially_copyable_v<smear_state<left_tuning>>);

// Nothing to set: the lines and positions come cleared.
template <class Tuning>
inline void init(smear_state<Tuning>&) {}

template <class Tuning>
inline void clear(smear_state<Tuning>& s) {
  clear_lines(s);
}

// A stretch at a time, stage after stage: each stage takes the whole
// stretch's output of the one before it.
struct smear_body {
  template <int w, class Tuning>
  static inline __attribute__((always_inline)) void go(smear_state<Tuning>& s, const float* in, float* out, int n);
};

template <int w, class Tuning>
inline __attribute__((always_inline)) void smear_body::go(smear_state<Tuning>& s, const float* in, float* out,
                                                         int n) {
  constexpr const int* L = Tuning::allpass_lengths;
  const auto line = lines_of(s);
  const auto pos = positions_of(s);
  float x[stretch];
  prefetch_lines(s, n);
  for (int i = 0; i < n; i += stretch) {
    const int m = n - i < stretch ? n - i : stretch;
    input_guard_stretch<false, w>(in + i, 1.0f, x, m);
    for (int k = 0; k < allpass_count; k++)
      *pos[k] = along(
          line[k], L[k], (int)*pos[k], m, [&](float* b, int j0, int r) __attribute__((always_inline)) {
            for (int j = 0; j < r; j++) {
              float v = b[j], u = x[j0 + j];
              b[j] = v * allpass_feedback + u;
              x[j0 + j] = v - u;  // the stage's output feeds the next stage
            }
          });
    // Only the outlet is flushed; the lines keep their tiny values.
    for (int j = 0; j < m; j++) out[i + j] = allpass_output_flush(x[j]);
  }
}

// One block of n samples; in and out may be the same. wide: eight lanes
// (cpu::wide(), asked once by the caller).
template <class Tuning>
void run(smear_state<Tuning>& s, const float* in, float* out, int n, bool wide) {
  run_stage<smear_body>(s, in, out, n, wide);
}

// A diffusor has nothing besides its lines and positions.
template <class Tuning>
inline void put_lanes_extra(smear_group<Tuning>&, int, const smear_state<Tuning>&) {}

template <class Tuning>
inline void take_lanes_extra(smear_state<Tuning>&, const smear_group<Tuning>&, int) {}

// The diffusor on eight channels' lanes, sample after sample through the
// four stages, each lane as smear_body does it.
template <class V, class Tuning>
inline __attribute__((always_inline)) void lanes_block(smear_group<Tuning>& g, const smear_state<Tuning>*,
                                                       const float* const* in, float* const* out, int n) {
  lanes_pass<V, false>(
      g, in, out, n, nullptr, [&](float* const* b, std::size_t at, int, V& u) __attribute__((always_inline)) {
        for (int k = 0; k < allpass_count; k++) {
          V v;
          vload(v, b[k] + at);
          vstore(b[k] + at, v * allpass_feedback + u);
          u = v - u;  // the stage's output feeds the next stage
        }
        flush_lanes(u);
      });
}

}  // namespace brisolde::reverb
