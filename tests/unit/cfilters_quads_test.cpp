// The network's vector schedule against the sample-by-sample step: the same
// bits on every lane, the same states after the block, over blocks of every
// length (odd ones and others that are no power of two among them, each block
// starting on the state set the running sample count gives), with the
// outputs written over the inputs, every sample handed over exactly once and
// nothing read past the block.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "quadrature/cfilters.h"

using brisolde::bits_of;

namespace {

constexpr float inf = std::numeric_limits<float>::infinity();

TEST(CfiltersQuads, SameBitsAndStatesAsTheStepWithAlternatingSets) {
  t_cfilters fast, slow;
  init_cfilters(&fast);
  init_cfilters(&slow);
  std::mt19937 g(7);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  std::vector<int> blocks;
  for (int n = 1; n <= 17; n++) blocks.push_back(n);
  for (int n : {2, 4, 6, 64, 10, 4096, 2, 130, 8, 100, 1000, 4095, 12, 3, 1, 1, 7}) blocks.push_back(n);
  long count = 0;  // samples so far: its parity names the set a block starts on
  for (int round = 0; round < 4; round++)
    for (int n : blocks) {
      SCOPED_TRACE(testing::Message() << "block of " << n << " after " << count << " samples");
      std::vector<float> in(n);  // exactly n: a read past the block is a fault the sanitizer sees
      for (auto& v : in) v = u(g) * (round == 2 ? 1e-30f : 1.0f);
      if (n > 6) {
        in[3] = std::numeric_limits<float>::quiet_NaN();
        in[5] = 1e30f;
      }
      // Expected: each sample through its state set, raw.
      std::vector<float> want(2 * n);
      for (int i = 0; i < n; i++) {
        cfilters_out o = cfilters_step(&slow, (int)((count + i) & 1), in[i]);
        want[2 * i] = o.left;
        want[2 * i + 1] = o.right;
      }
      // Lanes of the pairs, collected in sample order; written over the input
      // as soon as they are handed over.
      std::vector<float> got(2 * n), io = in;
      std::vector<int> handed(n);
      int quads = 0, pairs = 0, ones = 0;
      auto put = [&](int i, float left, float right) {
        ASSERT_GE(i, 0);
        ASSERT_LT(i, n);
        got[2 * i] = left;
        got[2 * i + 1] = right;
        handed[i]++;
        io[i] = 0.0f;
      };
      cfilters_quads(
          &fast, (int)(count & 1), io.data(), n,
          [&](int i, cfilters_v4 a, cfilters_v4 b) {
            put(i, a[0], a[1]);
            put(i + 1, a[2], a[3]);
            put(i + 2, b[0], b[1]);
            put(i + 3, b[2], b[3]);
            quads++;
          },
          [&](int i, cfilters_v4 a) {
            put(i, a[0], a[1]);
            put(i + 1, a[2], a[3]);
            pairs++;
          },
          [&](int i, cfilters_out o) {
            put(i, o.left, o.right);
            ones++;
          });
      count += n;
      EXPECT_EQ(quads, n / 4);
      EXPECT_EQ(pairs, (n % 4) / 2);
      EXPECT_EQ(ones, n % 2);
      for (int i = 0; i < n; i++) ASSERT_EQ(handed[i], 1) << "sample " << i;
      for (int k = 0; k < 2 * n; k++)
        ASSERT_EQ(bits_of(got[k]), bits_of(want[k])) << "sample " << k / 2 << (k & 1 ? " right" : " left");
      ASSERT_EQ(std::memcmp(&fast, &slow, sizeof fast), 0) << "states after the block";
    }
}

// cheapsqrt and the flush on four lanes give the scalar bits, for magnitudes
// from tiny to huge and the special values.
TEST(CfiltersQuads, LaneHelpersMatchTheScalarOnes) {
  const float cases[] = {0.0f, -0.0f, 1e-45f, 1e-30f, 0x1p-63f, 0.25f, 1.0f, 2.0f, 12345.678f, 3e38f, inf, -1.0f};
  for (float a : cases)
    for (float b : {0.0f, 0.5f, -3.0f, 1e-20f}) {
      cfilters_v4 x = {a, b, b, a};
      cfilters_v4 s = cheapsqrt4(x), f = cfilters_flush4(x);
      cfilters_v4 m = cfilters_magnitude4(cfilters_lefts(x), cfilters_rights(x));
      for (int t = 0; t < 4; t++) {
        EXPECT_EQ(bits_of(s[t]), bits_of(cheapsqrt(x[t]))) << x[t];
        EXPECT_EQ(bits_of(f[t]), bits_of(cfilters_flush(x[t]))) << x[t];
      }
      EXPECT_EQ(bits_of(m[0]), bits_of(cfilters_magnitude(a, b))) << a << " " << b;
      EXPECT_EQ(bits_of(m[1]), bits_of(cfilters_magnitude(b, a))) << a << " " << b;
      if (a * a + b * b != inf) {
        EXPECT_EQ(bits_of(m[0]), bits_of(cheapsqrt(a * a + b * b))) << a << " " << b;
      }
    }
}

// The magnitude is cheapsqrt of the sum of squares wherever that sum is
// finite; where it overflows it is the same value with room in the
// exponent: the magnitude of the pair scaled down by 2^32, scaled back up.
TEST(CfiltersMagnitude, TheSumOfSquaresWhereFiniteItsValueWithRoomWhereNot) {
  std::vector<float> parts = {0.0f, 1e-30f, 3e-9f, 0.25f, 0.7071f, 1.0f, 1.5f, 4097.3f, 1e9f};
  for (int e = 50; e <= 70; e++) parts.push_back(std::ldexp(1.37f, e));
  parts.push_back(2.07e20f);  // 5.6 times the largest input the guard lets through
  int overflowed = 0;
  for (float a : parts)
    for (float b : parts)
      for (float sb : {1.0f, -1.0f}) {
        const float l = a, r = sb * b;
        const float m = cfilters_magnitude(l, r);
        if (l * l + r * r != inf) {
          ASSERT_EQ(bits_of(m), bits_of(cheapsqrt(l * l + r * r))) << l << " " << r;
          continue;
        }
        overflowed++;
        const float ls = l * 0x1p-32f, rs = r * 0x1p-32f;  // exact: far from the bottom of the range
        ASSERT_EQ(bits_of(m), bits_of(cheapsqrt(ls * ls + rs * rs) * 0x1p32f)) << l << " " << r;
        const double h = std::hypot((double)l, (double)r);
        EXPECT_TRUE(m <= h * (1 + 2e-7) && m >= h * (1 - 0.00176)) << l << " " << r << ": " << m;
      }
  EXPECT_GT(overflowed, 100);
  // Four lanes give the scalar's bits, overflowed lanes beside finite ones.
  for (size_t i = 0; i + 4 <= parts.size(); i++) {
    cfilters_v4 l = {parts[i], parts[i + 1], parts[i + 2], parts[i + 3]};
    cfilters_v4 r = {parts[parts.size() - 1 - i], -parts[i + 2], parts[i], -parts[parts.size() - 2 - i]};
    cfilters_v4 m = cfilters_magnitude4(l, r);
    for (int t = 0; t < 4; t++) ASSERT_EQ(bits_of(m[t]), bits_of(cfilters_magnitude(l[t], r[t]))) << l[t] << " " << r[t];
  }
}

}  // namespace
