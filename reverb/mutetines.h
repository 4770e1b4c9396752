// The damped comb bank: eight feedback combs in parallel, each with a one-pole
// low-pass in its feedback path, summed into one output. Host-free; one
// template serves both tunings.
#pragma once

#include <cmath>
#include <cstdint>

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

template <class Tuning>
void run(mutetines_state<Tuning>& s, const float* in, float* out, int n) {
  constexpr const int* L = Tuning::comb_lengths;
  float* const buf[8] = {s.x_buf1, s.x_buf2, s.x_buf3, s.x_buf4, s.x_buf5, s.x_buf6, s.x_buf7, s.x_buf8};
  float* const store[8] = {&s.x_store1, &s.x_store2, &s.x_store3, &s.x_store4,
                           &s.x_store5, &s.x_store6, &s.x_store7, &s.x_store8};
  int32_t* const pos[8] = {&s.x_idx1, &s.x_idx2, &s.x_idx3, &s.x_idx4,
                           &s.x_idx5, &s.x_idx6, &s.x_idx7, &s.x_idx8};
  int32_t idx[8];
  float lp[8];
  for (int k = 0; k < 8; k++) {
    idx[k] = *pos[k];
    lp[k] = *store[k];
  }
  const float damp = s.x_damp, attenuator = s.x_attenuator, feedback = s.x_feedback;
  float x = s.x_input;
  for (int i = 0; i < n; i++) {
    x = reverb_input_guard(in[i] * input_gain);
    // The output is the low-pass states as the previous sample left them.
    float sum = lp[0];
    BRISOLDE_UNROLL
    for (int k = 1; k < 8; k++) sum = sum + lp[k];
    out[i] = comb_output_gate(sum);
    BRISOLDE_UNROLL
    for (int k = 0; k < 8; k++) {
      int32_t p = idx[k];
      if (++idx[k] == L[k]) idx[k] = 0;
      float v = buf[k][p];
      lp[k] = v * attenuator + lp[k] * damp;
      buf[k][p] = lp[k] * feedback + x;
    }
  }
  s.x_input = x;
  for (int k = 0; k < 8; k++) {
    *pos[k] = idx[k];
    *store[k] = lp[k];
  }
}

}  // namespace brisolde::reverb
