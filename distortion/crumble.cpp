#include "crumble.h"

void crumble_block(const float* in, float* out, int n, float dry, float wet, float gate,
                   float pole, float& last) {
  if (wet == 0.0f) {
    if (in != out)
      for (int i = 0; i < n; i++) out[i] = in[i];
    return;
  }
  float f = last;
  for (int i = 0; i < n; i++) {
    float x = in[i];
    float b = static_cast<float>(crumble_level(x, gate));
    // h - f is b * wet through (1 - z^-1) / (1 - pole z^-1).
    float h = pole * f + b * wet;
    out[i] = (x * dry + h) - f;
    f = h;
  }
  // Once per block: tiny values would decay into denormals, huge ones
  // (only with an unstable pole) would overflow.
  last = brisolde::is_big_or_small(f) ? 0.0f : f;
}
