// The diffusor: four allpass stages in series with a fixed feedback of 0.5.
// Host-free; one template serves both tunings.
#pragma once

#include <cstdint>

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

template <class Tuning>
void run(smear_state<Tuning>& s, const float* in, float* out, int n) {
  constexpr const int* L = Tuning::allpass_lengths;
  float* const buf[4] = {s.x_buf1, s.x_buf2, s.x_buf3, s.x_buf4};
  std::intptr_t idx[4] = {s.x_idx1, s.x_idx2, s.x_idx3, s.x_idx4};
  for (int i = 0; i < n; i++) {
    float x = reverb_input_guard(in[i]);
    BRISOLDE_UNROLL
    for (int k = 0; k < 4; k++) {
      float b = buf[k][idx[k]];
      buf[k][idx[k]] = b * allpass_feedback + x;
      x = b - x;  // the stage's output feeds the next stage
      if (++idx[k] == L[k]) idx[k] = 0;
    }
    // Only the outlet is flushed; the lines keep their tiny values.
    out[i] = allpass_output_flush(x);
  }
  s.x_idx1 = idx[0];
  s.x_idx2 = idx[1];
  s.x_idx3 = idx[2];
  s.x_idx4 = idx[3];
}

}  // namespace brisolde::reverb
