// levelwarp~ with its gain curve and envelope decay written out from their
// arithmetic, with none of the library's code for them: the C library's expf,
// logf, sinf and powf, whose last bits differ between platforms' C libraries
// (mingw-w64's against glibc's). The rest, the allpass network, the envelope,
// the gain lookup and the bypass crossfade, is fixed arithmetic and runs as
// the library's kernel (dynamics/levelwarp.h) on the object's state. The
// bit-exactness run computes it on each platform, with that platform's
// functions.
#pragma once

#include <cmath>
#include <cstdint>

#include "dynamics/levelwarp.h"
#include "tests/lib/models/levelwarp_model.h"

namespace model {

struct Levelwarp : WarpFields {
  float sr;

  Levelwarp(int block, float rate) : WarpFields{}, sr(rate) {
    s.x_bypass = 0;
    s.x_dBpoint = -12.0f;
    s.x_blocksize = block;
    s.x_sr = rate;
    curve();
    s.x_decaycoef = coef(s.x_decay);  // as the dsp call sets it
  }

  // The amplitude B of the dB point and the exponent p with sin(pi/2 B)^p = B;
  // then the curve's gain mixed with unity gain by the amount, and scaled.
  void curve() {
    const float B = expf(0.115129255f * s.x_dBpoint);
    const float p = logf(B) / logf(sinf(1.5707964f * B));
    for (int k = 1; k < 512; k++) {
      float e = (float)k * 0.001953125f;
      float sn = sinf(0.0030679617f * (float)k);
      s.x_table[k] = ((powf(sn, p) * s.x_amount) + ((1.0f - s.x_amount) * e)) * 0.70710677f / e;
    }
    s.x_table[0] = s.x_table[1];
    s.x_table[512] = 0.70710677f;
    s.x_table[513] = 0.0f;
  }

  // The envelope falls to 1/e in 20 + 200 * decay ms.
  float coef(float decay) const { return expf(-1000.0f / (sr * (200.0f * decay + 20.0f))); }

  static float clip(float f, float lo, float hi) { return f < lo ? lo : (f < hi ? f : hi); }

  // NaN is ignored; the curve is computed again when the clipped value changes.
  void amount(float f) {
    if (std::isnan(f) || clip(f, 0, 1) == s.x_amount) return;
    s.x_amount = clip(f, 0, 1);
    curve();
  }
  void dBpoint(float f) {
    if (std::isnan(f) || clip(f, -18, -6) == s.x_dBpoint) return;
    s.x_dBpoint = clip(f, -18, -6);
    curve();
  }
  void decay(float f) {
    if (std::isnan(f)) return;
    s.x_decay = clip(f, 0, 1);
    s.x_decaycoef = coef(s.x_decay);
  }
};

}  // namespace model
