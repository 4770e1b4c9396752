// The player's four-lane interpolation against the scalar one, bit for bit,
// for fractions forwards and backwards and table values from silence to full
// scale and beyond.

#include <gtest/gtest.h>

#include <random>

#include "slicer/snipvoice.h"

namespace slicer = brisolde::slicer;

using brisolde::bits_of;

namespace {

TEST(SnipLanes, CubicOnFourLanesIsTheScalarCubic) {
  std::mt19937 g(11);
  std::uniform_real_distribution<float> y(-1.5f, 1.5f), f(-1.0f, 1.0f);
  for (int rep = 0; rep < 20000; rep++) {
    brisolde::lanes4 y0, y1, y2, y3, fr;
    for (int t = 0; t < 4; t++) {
      float s = rep % 5 == 0 ? 1e-30f : (rep % 7 == 0 ? 3e4f : 1.0f);
      y0[t] = y(g) * s, y1[t] = y(g) * s, y2[t] = y(g) * s, y3[t] = y(g) * s;
      fr[t] = rep % 11 == 0 ? 0.0f : f(g);
    }
    brisolde::lanes4 v = slicer::cubic_value4(y0, y1, y2, y3, fr);
    for (int t = 0; t < 4; t++)
      ASSERT_EQ(bits_of(v[t]), bits_of(slicer::cubic_value(y0[t], y1[t], y2[t], y3[t], fr[t])))
          << y0[t] << " " << y1[t] << " " << y2[t] << " " << y3[t] << " at " << fr[t];
  }
}

}  // namespace
