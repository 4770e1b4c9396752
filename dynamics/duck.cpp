#include "duck.h"

#include <cmath>

float duck_coef(float r, float sr) {
  float t = 200.0f * r;
  float d = sr * (t + 20.0f);
  float q = -1000.0f / d;
  // The double exponential rounded to float on Linux and Windows; the macOS
  // build takes the single-precision one, which may differ in the last bit.
#if defined(__APPLE__)
  return expf(q);
#else
  return (float)std::exp((double)q);
#endif
}
