// The reverb's fixed tuning: delay lengths of the combs and allpasses in the
// left and right tunings, the shared gains, the guards that keep the
// recirculating lines clean and the laws that map the controls to gains.
// Host-free, single precision; every tuned reverb module compiles this in.
#pragma once

#include <cstdint>

#include "brisolde.h"

namespace brisolde::reverb {

inline constexpr int comb_count = 8;     // combs in a bank
inline constexpr int allpass_count = 4;  // stages of the diffusor

// Every right length is the left one plus this many samples.
inline constexpr int stereo_spread = 23;

// A tuning names the delay lengths of one channel.
struct left_tuning {
  static constexpr int comb_lengths[comb_count] = {1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617};
  static constexpr int allpass_lengths[allpass_count] = {556, 441, 341, 225};
};

struct right_tuning {
  static constexpr int comb_lengths[comb_count] = {1139, 1211, 1300, 1379, 1445, 1514, 1580, 1640};
  static constexpr int allpass_lengths[allpass_count] = {579, 464, 364, 248};
};

inline constexpr float input_gain = 0.015f;
inline constexpr float guard_offset = 1e-23f;
inline constexpr float comb_output_floor = 6e-8f;
inline constexpr float decay_scale = 0.28f;
inline constexpr float decay_offset = 0.7f;
inline constexpr float initial_feedback = 0.84f;
inline constexpr float damp_scale = 0.9f;
inline constexpr float initial_damp = 0.63f;
inline constexpr float initial_attenuator = 0.37f;
inline constexpr float allpass_feedback = 0.5f;

// Huge, infinite and NaN samples become 0 before the offset is added, so they
// enter the lines as exactly 1e-23; the offset keeps the lines off denormals.
inline float reverb_input_guard(float x) {
  if (is_big(x)) x = 0.0f;
  return x + guard_offset;
}

// The comb sum carries the offsets' residue; below the floor it is silence.
inline float comb_output_gate(float s) {
  return (s < comb_output_floor && s > -comb_output_floor) ? 0.0f : s;
}

// Magnitudes below 2^-63 (zeros and denormals too) leave the diffusor as 0.
inline float allpass_output_flush(float y) { return is_small(y) ? 0.0f : y; }

// Decay 0 ... 1 to feedback 0.7 ... 0.98.
inline float decay_to_feedback(float d) {
  if (d < 0.0f) d = 0.0f;
  if (d > 1.0f) d = 1.0f;
  return d * decay_scale + decay_offset;
}

struct damping {
  float damp;        // weight of the low-pass's previous state
  float attenuator;  // weight of the line's output; 1 - damp
};

// Tone 0 ... 1 from darkest (damp 0.9) to no damping (damp 0).
inline damping tone_to_damp(float t) {
  if (t < 0.0f) t = 0.0f;
  if (t > 1.0f) t = 1.0f;
  float damp = damp_scale * (1.0f - t);
  return {damp, 1.0f - damp};
}

}  // namespace brisolde::reverb
