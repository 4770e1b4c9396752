// The network's vector schedule against the sample-by-sample step: the same
// bits on every lane, the same states after the block, over blocks of 4k and
// 4k + 2 samples, with the outputs written over the inputs.

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "quadrature/cfilters.h"

using brisolde::bits_of;

namespace {

TEST(CfiltersQuads, SameBitsAndStatesAsTheStepWithAlternatingSets) {
  t_cfilters fast, slow;
  init_cfilters(&fast);
  init_cfilters(&slow);
  std::mt19937 g(7);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  const int blocks[] = {2, 4, 6, 64, 10, 4096, 2, 130, 8};
  for (int round = 0; round < 4; round++)
    for (int n : blocks) {
      std::vector<float> in(n);
      for (auto& v : in) v = u(g) * (round == 2 ? 1e-30f : 1.0f);
      if (n > 6) {
        in[3] = std::numeric_limits<float>::quiet_NaN();
        in[5] = 1e30f;
      }
      // Expected: each sample through its state set, raw.
      std::vector<float> want(2 * n);
      for (int i = 0; i < n; i++) {
        cfilters_out o = cfilters_step(&slow, i & 1, in[i]);
        want[2 * i] = o.left;
        want[2 * i + 1] = o.right;
      }
      // Lanes of the pairs, collected in sample order; written over the input
      // as soon as they are handed over.
      std::vector<float> got(2 * n), io = in;
      int quads = 0, pairs = 0;
      auto put = [&](int i, cfilters_v4 a) {
        for (int t = 0; t < 4; t++) got[2 * i + t] = a[t];
        io[i] = io[i + 1] = 0.0f;
      };
      cfilters_quads(
          &fast, io.data(), n,
          [&](int i, cfilters_v4 a, cfilters_v4 b) {
            put(i, a);
            put(i + 2, b);
            quads++;
          },
          [&](int i, cfilters_v4 a) {
            put(i, a);
            pairs++;
          });
      EXPECT_EQ(quads, n / 4) << n;
      EXPECT_EQ(pairs, (n % 4) / 2) << n;
      for (int k = 0; k < 2 * n; k++)
        ASSERT_EQ(bits_of(got[k]), bits_of(want[k])) << "block of " << n << ", sample " << k / 2 << (k & 1 ? " right" : " left");
      ASSERT_EQ(std::memcmp(&fast, &slow, sizeof fast), 0) << "states after a block of " << n;
    }
}

// cheapsqrt and the flush on four lanes give the scalar bits, for magnitudes
// from tiny to huge and the special values.
TEST(CfiltersQuads, LaneHelpersMatchTheScalarOnes) {
  const float inf = std::numeric_limits<float>::infinity();
  const float cases[] = {0.0f, -0.0f, 1e-45f, 1e-30f, 0x1p-63f, 0.25f, 1.0f, 2.0f, 12345.678f, 3e38f, inf, -1.0f};
  for (float a : cases)
    for (float b : {0.0f, 0.5f, -3.0f, 1e-20f}) {
      cfilters_v4 x = {a, b, b, a};
      cfilters_v4 s = cheapsqrt4(x), f = cfilters_flush4(x), m = cfilters_magnitude4(x);
      for (int t = 0; t < 4; t++) {
        EXPECT_EQ(bits_of(s[t]), bits_of(cheapsqrt(x[t]))) << x[t];
        EXPECT_EQ(bits_of(f[t]), bits_of(cfilters_flush(x[t]))) << x[t];
      }
      EXPECT_EQ(bits_of(m[0]), bits_of(cheapsqrt(a * a + b * b))) << a << " " << b;
      EXPECT_EQ(bits_of(m[2]), bits_of(cheapsqrt(b * b + a * a))) << a << " " << b;
    }
}

}  // namespace
