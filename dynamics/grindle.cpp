#include "grindle.h"

float grindle_scale(float factor) { return (float)(1.0 / std::atan((double)factor)); }

float grindle_point(float db) {
  float d = db < -96.0f ? -96.0f : (db > -20.0f ? -20.0f : db);
  return (float)std::exp((double)(d * 0.115129255f));  // ln(10) / 20
}

float grindle_exponent(float factor, float point, float scale) {
  float c = logf(point);
  float e = logf(atanf(factor * point) * scale);
  return c / e;
}

void grindle_fill(float* table, float factor, float scale, float exponent) {
  for (int i = 0; i < grindle_table_size; i++)
    table[i] = powf(atanf(((float)i * 0.00390625f) * factor) * scale, exponent);
}
