#include "duck.h"

#include <cmath>

float duck_coef(float r, float sr) {
  float t = 200.0f * r;
  float d = sr * (t + 20.0f);
  float q = -1000.0f / d;
  // The double exponential on every platform, so that every build computes
  // the same coefficient bits.
  return (float)std::exp((double)q);
}
