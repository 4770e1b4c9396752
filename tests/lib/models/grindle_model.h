// grindle~ written out from its published arithmetic, step by step, with
// none of the library's own code: the arctangents are the C library's atanf,
// the scale 1 / atan(factor) in double. Tests compare the object against it
// bit for bit; the bit-exactness run computes it on each platform, with that
// platform's atanf.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

namespace model {

struct Grindle {
  bool off = true;
  float factor = 0.1f;
  float point = 1.5848935e-05f;  // -96 dB
  float scale = 0, exponent = 0;
  float table[513];

  Grindle() { set(); }

  void set() {
    scale = (float)(1.0 / std::atan((double)factor));
    float c = logf(point);
    float e = logf(atanf(factor * point) * scale);
    exponent = c / e;
    for (int i = 0; i <= 512; i++) {
      float x = ((float)i * 0.00390625f) * factor;
      table[i] = powf(atanf(x) * scale, exponent);
    }
  }

  // NaN arguments leave everything as it was.
  void factor_message(float f) {
    if (std::isnan(f)) return;
    if ((double)f >= 0.1) {
      off = false;
      factor = f > 50.0f ? 50.0f : f;
    } else {
      off = true;
      factor = 0.1f;
    }
    set();
  }

  void dbpoint_message(float f) {
    if (std::isnan(f)) return;
    float d = f < -96.0f ? -96.0f : (f < -20.0f ? f : -20.0f);
    point = (float)std::exp((double)(d * 0.115129255f));
    set();
  }

  float shape(float v) const {
    std::uint32_t u;
    std::memcpy(&u, &v, 4);
    u &= 0x7fffffffu;
    float a;
    std::memcpy(&a, &u, 4);
    float y;
    if (a < 2.0f) {
      float f = a * 256.0f;
      int j = (int)f;
      y = ((table[j + 1] - table[j]) * (f - (float)j)) + table[j];
    } else {
      y = powf(atanf(a * factor) * scale, exponent);
    }
    return v < 0.0f ? -y : y;
  }

  float operator()(float v) const { return off ? v : shape(v); }
};

}  // namespace model
