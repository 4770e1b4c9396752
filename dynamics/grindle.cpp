/*
 * Derives the curve's constants in dependency order: the scale and the point give the exponent,
 * and fill then needs scale and exponent.
 */
#include "grindle.h"

namespace brisolde::dynamics::grindle {

float scale_of(float factor) { return (float)(1.0 / std::atan((double)factor)); }

float point(float db) {
  float d = db < db_min ? db_min : (db > db_max ? db_max : db);
  return (float)std::exp((double)(d * db_to_nepers));
}

// Solves (atan(factor * point) * scale)^e = point for e by taking logarithms.
float exponent_of(float factor, float point, float scale) {
  float c = logf(point);
  float e = logf(atanf(factor * point) * scale);
  return c / e;
}

// The last entry, 512 * 1/256 = 2, serves shape only as the upper neighbour of index 511.
void fill(float* table, float factor, float scale, float exponent) {
  for (int i = 0; i < table_size; i++) table[i] = powf(atanf(((float)i * table_step) * factor) * scale, exponent);
}

}  // namespace brisolde::dynamics::grindle
