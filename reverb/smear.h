// The diffusor: four allpass stages in series with a fixed feedback of 0.5.
// Host-free; one template serves both tunings.
#pragma once

#include <cstdint>

#include "runs.h"
#include "tuning.h"

namespace brisolde::reverb {

template <class Tuning>
struct smear_state {
  static constexpr const int* lengths = Tuning::allpass_lengths;
  float x_buf1[lengths[0]];  // the first stage the signal passes
  float x_buf2[lengths[1]];
  float x_buf3[lengths[2]];
  float x_buf4[lengths[3]];
  std::intptr_t x_idx1, x_idx2, x_idx3, x_idx4;
};

// The first stretch of a block of n samples in the four lines.
template <class Tuning>
inline void prefetch_block(smear_state<Tuning>& s, int n) {
  constexpr const int* L = Tuning::allpass_lengths;
  const float* const buf[4] = {s.x_buf1, s.x_buf2, s.x_buf3, s.x_buf4};
  const std::intptr_t pos[4] = {s.x_idx1, s.x_idx2, s.x_idx3, s.x_idx4};
  for (int k = 0; k < 4; k++) prefetch_line(buf[k], L[k], (int)pos[k], n < stretch ? n : stretch);
}

// A stretch at a time, stage after stage: each stage takes the whole
// stretch's output of the one before it.
struct smear_body {
  template <class Tuning>
  static inline __attribute__((always_inline)) void go(smear_state<Tuning>& s, const float* in, float* out, int n);
};

template <class Tuning>
inline __attribute__((always_inline)) void smear_body::go(smear_state<Tuning>& s, const float* in, float* out,
                                                         int n) {
  constexpr const int* L = Tuning::allpass_lengths;
  float* const buf[4] = {s.x_buf1, s.x_buf2, s.x_buf3, s.x_buf4};
  std::intptr_t* const pos[4] = {&s.x_idx1, &s.x_idx2, &s.x_idx3, &s.x_idx4};
  float x[stretch];
  prefetch_block(s, n);
  for (int i = 0; i < n; i += stretch) {
    const int m = n - i < stretch ? n - i : stretch;
    input_guard_stretch<false>(in + i, 1.0f, x, m);
    for (int k = 0; k < 4; k++)
      *pos[k] = along(buf[k], L[k], (int)*pos[k], m, [&](float* b, int j0, int r) __attribute__((always_inline)) {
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

template <class Tuning>
void run(smear_state<Tuning>& s, const float* in, float* out, int n) {
  run_stage<smear_body>(s, in, out, n);
}

}  // namespace brisolde::reverb
