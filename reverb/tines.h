// The undamped comb bank: eight feedback combs in parallel on the same
// attenuated input, summed into one output. Host-free; one template serves
// both tunings.
#pragma once

#include <cmath>
#include <cstdint>

#include "runs.h"
#include "tuning.h"

namespace brisolde::reverb {

template <class Tuning>
struct tines_state {
  static constexpr const int* lengths = Tuning::comb_lengths;
  float x_buf1[lengths[0]];
  float x_buf2[lengths[1]];
  float x_buf3[lengths[2]];
  float x_buf4[lengths[3]];
  float x_buf5[lengths[4]];
  float x_buf6[lengths[5]];
  float x_buf7[lengths[6]];
  float x_buf8[lengths[7]];
  float x_input;     // the current sample after gain and guard
  float x_feedback;  // shared by all eight combs
  int32_t x_idx1, x_idx2, x_idx3, x_idx4, x_idx5, x_idx6, x_idx7, x_idx8;
};

// Lines and positions are left as they are: the host hands over cleared memory.
template <class Tuning>
inline void tines_init(tines_state<Tuning>& s) {
  s.x_input = 0.0f;
  s.x_feedback = initial_feedback;
}

// A NaN decay is ignored: the lines would never shed it.
template <class Tuning>
inline void tines_decay(tines_state<Tuning>& s, float decay) {
  if (std::isnan(decay)) return;
  s.x_feedback = decay_to_feedback(decay);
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
  const std::array<float*, 8> buf = comb_buffers(s);
  int32_t* const pos[8] = {&s.x_idx1, &s.x_idx2, &s.x_idx3, &s.x_idx4,
                           &s.x_idx5, &s.x_idx6, &s.x_idx7, &s.x_idx8};
  const float feedback = s.x_feedback;
  float x[stretch], sum[stretch];
  prefetch_combs(s, n);
  for (int i = 0; i < n; i += stretch) {
    const int m = n - i < stretch ? n - i : stretch;
    input_guard_stretch<true>(in + i, input_gain, x, m);
    *pos[0] = along(buf[0], L[0], *pos[0], m, [&](float* b, int j0, int r) __attribute__((always_inline)) {
      for (int j = 0; j < r; j++) {
        float y = b[j];
        sum[j0 + j] = y;
        b[j] = y * feedback + x[j0 + j];
      }
    });
    for (int k = 1; k < 8; k++)
      *pos[k] = along(buf[k], L[k], *pos[k], m, [&](float* b, int j0, int r) __attribute__((always_inline)) {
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

template <class Tuning>
void run(tines_state<Tuning>& s, const float* in, float* out, int n) {
  run_stage<tines_body>(s, in, out, n);
}

}  // namespace brisolde::reverb
