#include "levelwarp.h"

#include <math.h>

namespace brisolde::dynamics::levelwarp {

float exponent(float dBpoint) {
  const float B = expf(dB_to_log * dBpoint);
  return logf(B) / logf(sinf(quarter_turn * B));
}

void fill_table(float* table, float amount, float dBpoint) {
  const float a = amount;
  const float w = 1.0f - a;
  const float p = exponent(dBpoint);
  for (int k = 1; k < table_intervals; k++) {
    float e = static_cast<float>(k) * table_step;
    float s = sinf(quarter_turn_step * static_cast<float>(k));
    table[k] = ((powf(s, p) * a) + (w * e)) * scale / e;
  }
  table[0] = table[1];  // the curve's gain has no value at e = 0
  table[table_intervals] = scale;
}

float decay_coef(float decay, float sr) {
  float t = decay_span_ms * decay;
  return expf(-ms_per_second / (sr * (t + decay_base_ms)));
}

void state::init(float rate) {
  bypass = processing;
  blocksize = 0;
  index = 0;
  fade = 0.0f;
  amount = amount_min;
  dBpoint = dBpoint_initial;
  decaycoef = 0.0f;
  decay = decay_min;
  sr = rate;
  table[table_size - 1] = 0.0f;
  fill_table(table, amount, dBpoint);
}

void state::set_amount(float f) {
  if (f != f) return;
  float v = clip_amount(f);
  if (v == amount) return;
  amount = v;
  fill_table(table, amount, dBpoint);
}

void state::set_dBpoint(float f) {
  if (f != f) return;
  float v = clip_dBpoint(f);
  if (v == dBpoint) return;
  dBpoint = v;
  fill_table(table, amount, dBpoint);
}

void state::set_decay(float f) {
  if (f != f) return;
  decay = clip_decay(f);
  decaycoef = decay_coef(decay, sr);
}

void state::set_signal(float rate, std::int32_t n) {
  blocksize = n;
  index = 0;
  sr = rate;
  decay = clip_decay(decay);
  decaycoef = decay_coef(decay, sr);
}

}  // namespace brisolde::dynamics::levelwarp
