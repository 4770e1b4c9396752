// Arctangent waveshaper curve: |x| -> (atan(factor |x|) / atan(factor))^exponent
// with the input's sign, the exponent chosen so that the dB point maps to
// itself and 1 to 1. Magnitudes below 2 are read from a 513-entry table (steps
// of 1/256) with linear interpolation, larger ones are computed directly.
// Host-free; the precision of each step is fixed and written out.
#pragma once

#include <cmath>

#include "brisolde.h"

inline constexpr int grindle_table_size = 513;
inline constexpr float grindle_factor_min = 0.1f;
inline constexpr float grindle_factor_max = 50.0f;
inline constexpr float grindle_point_min = 1.5848935e-05f;  // -96 dB

// 1 / atan(factor), in double precision, rounded once.
float grindle_scale(float factor);

// The linear amplitude of a dB point, clipped to -96..-20 dB (NaN comes
// through; callers reject it first).
float grindle_point(float db);

// The exponent and the table for a factor and a point; scale is grindle_scale(factor).
float grindle_exponent(float factor, float point, float scale);
void grindle_fill(float* table, float factor, float scale, float exponent);

// One sample through the curve. NaN takes the direct path and stays NaN; an
// infinite input gives the curve's limit with its sign.
// The arctangents here and in the table are the C library's atanf, whose last
// bit differs between platforms (x86-64, i386 and ARM glibc): so do the curve's.
inline float grindle_shape(float v, const float* table, float factor, float scale, float exponent) {
  float a = brisolde::float_of(brisolde::bits_of(v) & 0x7fffffffu);
  float y;
  if (a < 2.0f) {
    float f = a * 256.0f;
    int j = (int)f;  // 0..511: f is below 512
    y = ((table[j + 1] - table[j]) * (f - (float)j)) + table[j];
  } else {
    y = powf(atanf(a * factor) * scale, exponent);
  }
  return v < 0.0f ? -y : y;
}
