// common/lanes.h's helpers of the table-reading forms: which lanes a mask
// selects, pairs of entries joined into lanes, the int32 lanes stored in order.
// Every mask pattern, as a compare makes it (all bits or none of a lane).
// And those of sixteen lanes: halves, and the transpose to two sets of signals.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "lanes.h"

using namespace brisolde;

namespace {

TEST(Lanes, SignBitsOfEveryFourLaneMask) {
  for (unsigned want = 0; want < 16; want++) {
    lanes4 v = {1.0f, 1.0f, 1.0f, 1.0f};
    for (int k = 0; k < 4; k++)
      if (want >> k & 1u) v[k] = -1.0f;
    const lanes4i m = v < 0.0f;
    EXPECT_EQ(sign_bits4(m), want);
  }
  // Only the sign bit counts: a lane of INT32_MIN is selected, 0x7fffffff not.
  EXPECT_EQ(sign_bits4(lanes4i{INT32_MIN, 0x7fffffff, 0, -1}), 0x9u);
}

TEST(Lanes, PairsJoinedInOrder) {
  const float t[] = {0.5f, 1.5f, 2.5f, 3.5f, 4.5f};
  const lanes4 v = join2(load2(t + 3), load2(t + 0));
  const float want[] = {3.5f, 4.5f, 0.5f, 1.5f};
  for (int k = 0; k < 4; k++) EXPECT_EQ(v[k], want[k]) << k;
  std::int32_t out[4];
  store4i(out, lanes4i{-7, 0, 9, INT32_MIN});
  EXPECT_EQ(out[0], -7);
  EXPECT_EQ(out[1], 0);
  EXPECT_EQ(out[2], 9);
  EXPECT_EQ(out[3], INT32_MIN);
}

#ifdef BRISOLDE_WIDE
BRISOLDE_WIDE_TARGET unsigned eight_bits(unsigned want) {
  lanes8 v = splat8(1.0f);
  for (int k = 0; k < 8; k++)
    if (want >> k & 1u) v[k] = -1.0f;
  return sign_bits8(v < 0.0f);
}

BRISOLDE_WIDE_TARGET void eight_stored(std::int32_t* out) {
  store8i(out, lanes8i{-1, 2, -3, 4, INT32_MIN, 6, 0x7fffffff, 0});
}

BRISOLDE_WIDE_TARGET void eight_joined(const float* t, float* out) {
  store8(out, join4(load4(t + 4), load4(t)));
}

TEST(Lanes, EightLaneHelpers) {
  if (!brisolde::cpu::wide()) GTEST_SKIP() << "no AVX2 here";
  for (unsigned want = 0; want < 256; want++) EXPECT_EQ(eight_bits(want), want);
  std::int32_t out[8];
  eight_stored(out);
  const std::int32_t want[] = {-1, 2, -3, 4, INT32_MIN, 6, 0x7fffffff, 0};
  for (int k = 0; k < 8; k++) EXPECT_EQ(out[k], want[k]) << k;
  const float t[] = {0, 1, 2, 3, 4, 5, 6, 7};
  float joined[8];
  eight_joined(t, joined);
  for (int k = 0; k < 8; k++) EXPECT_EQ(joined[k], t[(k + 4) % 8]) << k;
}
#endif

#ifdef BRISOLDE_WIDER
BRISOLDE_WIDER_TARGET void sixteen_apart(const float* a, const float* b, float* lo, float* hi) {
  lanes16 v;
  join8(load8(a), load8(b), v);
  lanes8 l, h;
  halves(v, l, h);
  store8(lo, l);
  store8(hi, h);
}

BRISOLDE_WIDER_TARGET void sixteen_columns(const float* rows, float* const* lo, float* const* hi, int i) {
  lanes16 x[8];
  for (int t = 0; t < 8; t++) std::memcpy(&x[t], rows + 16 * t, sizeof x[t]);
  store_columns(x, lo, hi, i);
}

// Halves joined and apart in order; eight samples of sixteen signals to the
// two sets of eight, each lane to its own signal and sample and nothing else
// written.
TEST(Lanes, SixteenLaneHelpers) {
  if (!brisolde::cpu::wider()) GTEST_SKIP() << "no AVX-512 here";
  float a[8], b[8], lo[8], hi[8];
  for (int k = 0; k < 8; k++) a[k] = (float)k, b[k] = (float)(100 + k);
  sixteen_apart(a, b, lo, hi);
  for (int k = 0; k < 8; k++) {
    EXPECT_EQ(lo[k], a[k]) << k;
    EXPECT_EQ(hi[k], b[k]) << k;
  }
  float rows[8 * 16];  // sample t, lane j: 1000 t + j
  for (int t = 0; t < 8; t++)
    for (int j = 0; j < 16; j++) rows[16 * t + j] = (float)(1000 * t + j);
  constexpr int n = 19, at = 5;  // the samples land at 5 to 12 of each signal
  std::vector<float> out(16 * n, -1.0f);
  float* lp[8];
  float* hp[8];
  for (int p = 0; p < 8; p++) lp[p] = out.data() + n * p, hp[p] = out.data() + n * (8 + p);
  sixteen_columns(rows, lp, hp, at);
  for (int j = 0; j < 16; j++)
    for (int i = 0; i < n; i++) {
      const float want = i >= at && i < at + 8 ? (float)(1000 * (i - at) + j) : -1.0f;
      EXPECT_EQ(out[n * j + i], want) << "signal " << j << ", sample " << i;
    }
}
#endif

}  // namespace
