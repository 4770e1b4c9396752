#include "duck.h"

#include <cmath>

namespace brisolde::dynamics::duck {

inline constexpr float ms_per_second = 1000.0f;

float coef(float r, float sr) {
  float t = response_ms * r;
  float d = sr * (t + release_ms);
  float q = -ms_per_second / d;
  // The double exponential rounded to float on Linux and Windows; the macOS
  // build takes the single-precision one, which may differ in the last bit.
#if defined(__APPLE__)
  return expf(q);
#else
  return (float)std::exp((double)q);
#endif
}

}  // namespace brisolde::dynamics::duck
