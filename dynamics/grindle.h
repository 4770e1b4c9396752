// Arctangent waveshaper curve: |x| -> (atan(factor |x|) / atan(factor))^exponent
// with the input's sign, the exponent chosen so that the dB point maps to
// itself and 1 to 1. Magnitudes below 2 are read from a 513-entry table (steps
// of 1/256) with linear interpolation, larger ones are computed directly.
// Host-free; the precision of each step is fixed and written out. Blocks run
// on vector lanes where the processor has them (grindle_block), with the bits
// of the sample-by-sample form.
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

// A block through the curve: out[i] = grindle_shape(in[i], ...) for every i;
// out may be in. Four lanes with SSE2, eight where the processor has AVX2
// (chosen at run time), one sample at a time elsewhere.
void grindle_block(const float* in, float* out, int n, const float* table, float factor, float scale,
                   float exponent);

// Two channels, index by index; both inputs of an index are read before either
// output is written, so the outputs may be on the inputs' vectors, also crossed.
void grindle_block2(const float* inl, const float* inr, float* outl, float* outr, int n, const float* table,
                    float factor, float scale, float exponent);

// The forms grindle_block chooses between, for the tests and the benchmarks:
// each does the samples from index 0 in whole groups of its lanes and returns
// how many it did (the caller does the rest one by one). The lane forms exist
// where grindle_lanes4_built / grindle_lanes8_built say, and the eight-lane
// one runs only where grindle_lanes8_runs().
int grindle_lanes4(const float* in, float* out, int n, const float* table, float factor, float scale,
                   float exponent);
int grindle_lanes8(const float* in, float* out, int n, const float* table, float factor, float scale,
                   float exponent);
int grindle_lanes4_2(const float* inl, const float* inr, float* outl, float* outr, int n, const float* table,
                     float factor, float scale, float exponent);
int grindle_lanes8_2(const float* inl, const float* inr, float* outl, float* outr, int n, const float* table,
                     float factor, float scale, float exponent);
extern const bool grindle_lanes4_built, grindle_lanes8_built;
bool grindle_lanes8_runs();
