/*
 * Works out a voice's gain, read base and length, and the cosine table for the overlap fade. No
 * state is kept between calls. A refused voice comes back with ok false and zeros, so ok must be
 * checked first.
 */
#include "snipvoice.h"

#include <cmath>

namespace brisolde::slicer {

float voice_gain(float c, float sp) {
  float g = (float)((double)c * (1.0 - std::fabs((double)sp)) + 1.0);
  if ((double)g < gain_floor_limit) g = gain_floor;
  return g;
}

voice start_voice(float s, float e, float sp, std::int64_t size) {
  voice v{false, 0, 0};
  if (!(s >= 0.0f && s < cue_limit && e >= 0.0f && e < cue_limit)) return v;
  if (!(sp > 0.0f || sp < 0.0f)) return v;
  std::int64_t mask = size > 0 ? size - 1 : 0;
  std::int64_t a = (std::int64_t)(s - cue_offset);
  std::int64_t b = (std::int64_t)(e - cue_offset);
  std::int64_t d = ((size - a + b) & mask) - 1;
  float q = (float)d / sp;
  if (!(std::fabs(q) < cue_limit)) return v;
  std::int64_t t = (std::int64_t)q;
  v.ok = true;
  // A negative speed starts from the slice's last sample: with size 1024 and b = 100 the base is
  // 1123, which read_at's mask turns into 99.
  v.base = sp > 0.0f ? a + size : b + size - 1;
  v.remaining = (std::int64_t)std::fabs((float)t);
  return v;
}

void fill_cosine(float* table) {
  const float step = (float)((2. * host_pi) / host_table_points);
  float phase = 0;
  for (int r = 0; r <= (int)overlap_length; r++, phase += step) table[r] = std::cos(phase);
}

}  // namespace brisolde::slicer
