/*
 * Works out ahead of time the curve's exponent, its gain table and the envelope multiplier,
 * sparing the per-sample code the powers and sines.
 */
#include "warpcore.h"

#include <math.h>

float warp_exponent(float dBpoint) {
  const float B = expf(0.115129255f * dBpoint);  // ln 10 / 20: dB to amplitude
  return logf(B) / logf(sinf(1.5707964f * B));
}

void warp_fill_table(float* table, float amount, float dBpoint) {
  const float a = amount;
  const float w = 1.0f - a;
  const float p = warp_exponent(dBpoint);
  for (int k = 1; k < 512; k++) {
    float e = static_cast<float>(k) * 0.001953125f;
    float s = sinf(0.0030679617f * static_cast<float>(k));
    table[k] = ((powf(s, p) * a) + (w * e)) * warp_scale / e;
  }
  table[0] = table[1];  // the curve's gain has no value at e = 0
  // At e = 1 the sine is 1 and a + w is 1, so the table meets the limiter's gain.
  table[512] = warp_scale;
}

float warp_decay_coef(float decay, float sr) {
  float t = 200.0f * decay;
  return expf(-1000.0f / (sr * (t + 20.0f)));
}
