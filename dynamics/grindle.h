// grindle~'s arctangent waveshaper curve: |x| -> (atan(factor |x|) /
// atan(factor))^exponent with the input's sign, the exponent chosen so that
// the dB point maps to itself and 1 to 1. Magnitudes below 2 are read from a
// 513-entry table (steps of 1/256) with linear interpolation, larger ones are
// computed directly. Host-free; single precision in the order written, but
// for the scale and the dB point's exponential, each computed in double and
// rounded once. Blocks run on vector lanes where the processor has them
// (block), with the bits of the sample-by-sample form.
#pragma once

#include <cmath>
#include <cstdint>

#include "brisolde.h"

namespace brisolde::dynamics::grindle {

inline constexpr int table_size = 513;
inline constexpr float table_steps = 256.0f;       // entries per unit of magnitude
inline constexpr float table_step = 0.00390625f;   // 1 / 256, exact
inline constexpr float table_limit = 2.0f;         // magnitudes below it are read from the table
inline constexpr double factor_on = 0.1;           // a smaller factor turns the curve off
inline constexpr float factor_min = 0.1f;
inline constexpr float factor_max = 50.0f;
inline constexpr float db_min = -96.0f;
inline constexpr float db_max = -20.0f;
inline constexpr float point_min = 1.5848935e-05f;  // -96 dB
inline constexpr float db_to_nepers = 0.115129255f;  // ln(10) / 20
inline constexpr std::uint32_t magnitude_bits = 0x7fffffffu;  // all but the sign

// 1 / atan(factor), in double precision, rounded once.
float scale_of(float factor);

// The linear amplitude of a dB point, clipped to -96..-20 dB (NaN comes
// through; callers reject it first).
float point(float db);

// The exponent and the table for a factor and a point; scale is scale_of(factor).
float exponent_of(float factor, float point, float scale);
void fill(float* table, float factor, float scale, float exponent);

// |v|, the sign bit cleared (NaN stays NaN).
inline float magnitude(float v) { return float_of(bits_of(v) & magnitude_bits); }

// The direct formula in its two halves: the arctangent of the magnitude a,
// then the power of that arctangent t, with the sign of the input v.
inline float direct_atan(float a, float factor) { return atanf(a * factor); }
inline float direct_power(float v, float t, float scale, float exponent) {
  float y = powf(t * scale, exponent);
  return v < 0.0f ? -y : y;
}

// One sample through the curve. NaN takes the direct path and stays NaN; an
// infinite input gives the curve's limit with its sign.
// The arctangents here and in the table are the C library's atanf, whose last
// bit differs between platforms (x86-64, i386 and ARM glibc): so do the curve's.
inline float shape(float v, const float* table, float factor, float scale, float exponent) {
  float a = magnitude(v);
  if (!(a < table_limit)) return direct_power(v, direct_atan(a, factor), scale, exponent);
  float f = a * table_steps;
  int j = (int)f;  // 0..511: f is below 512
  float y = ((table[j + 1] - table[j]) * (f - (float)j)) + table[j];
  return v < 0.0f ? -y : y;
}

// The curve of one factor and dB point as the blocks read it: its table
// (table_size entries, made by fill) and the constants of the direct path.
struct curve {
  const float* table;
  float factor, scale, exponent;
  float operator()(float v) const { return shape(v, table, factor, scale, exponent); }
};

// A block through the curve: out[i] = c(in[i]) for every i; out may be in.
// Four lanes with SSE2, eight where wide (the processor has AVX2:
// brisolde::cpu::wide(), asked once by the caller), one sample at a time elsewhere.
void block(const curve& c, const float* in, float* out, int n, bool wide);

// Two channels, index by index; both inputs of an index are read before either
// output is written, so the outputs may be on the inputs' vectors, also crossed.
void block2(const curve& c, const float* inl, const float* inr, float* outl, float* outr, int n, bool wide);

// The forms block chooses between, for the tests and the benchmarks: each
// does the samples from index 0 in whole groups of its lanes and returns how
// many it did (the caller does the rest one by one). The lane forms exist
// where four_lanes_built / eight_lanes_built say, and the eight-lane one runs only
// where brisolde::cpu::wide().
int four_lanes(const curve& c, const float* in, float* out, int n);
int eight_lanes(const curve& c, const float* in, float* out, int n);
int four_lanes2(const curve& c, const float* inl, const float* inr, float* outl, float* outr, int n);
int eight_lanes2(const curve& c, const float* inl, const float* inr, float* outl, float* outr, int n);
extern const bool four_lanes_built, eight_lanes_built;

}  // namespace brisolde::dynamics::grindle
