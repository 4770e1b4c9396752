#include "duck.h"

#include <cmath>

float duck_coef(float r, float sr) {
  float t = 200.0f * r;
  float d = sr * (t + 20.0f);
  float q = -1000.0f / d;
#if defined(__APPLE__)
  return expf(q);  // the macOS build takes the single-precision exponential
#else
  return (float)std::exp((double)q);
#endif
}
