// The slicing sampler's arithmetic without the host.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "slicer/snipcatch.h"
#include "slicer/snipvoice.h"

namespace slicer = brisolde::slicer;

using brisolde::bits_of;
using brisolde::float_of;

namespace {

constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

TEST(SnipRegion, LargestPowerOfTwoLeavingRoomForTheGuards) {
  struct {
    std::int64_t npoints, size;
  } rows[] = {{1027, 1024}, {1026, 512}, {1024, 512}, {44100, 32768}, {4, 1}, {5, 2},
              {6, 2},       {7, 4},      {3, 1},     {0, 1},         {(1 << 20) + 3, 1 << 20}};
  for (auto& r : rows) {
    EXPECT_EQ(slicer::region_size(r.npoints), r.size) << r.npoints;
    if (r.npoints >= slicer::min_points) {
      EXPECT_LE(r.size + slicer::guard_entries, r.npoints) << r.npoints;
    }
  }
}

TEST(SnipFadeout, PublishedRows) {
  float t[slicer::fadeout_length];
  slicer::fill_fadeout(t);
  EXPECT_EQ(bits_of(t[0]), bits_of(1.0f));
  // pi / 56 is rounded up to a float, so the middle row lands one step below 0.5.
  EXPECT_EQ(bits_of(t[28]), 0x3EFFFFFFu);
  // The other rows are published to their last printed digit: half of it is the tolerance.
  struct {
    int k;
    double v, tol;
  } rows[] = {{1, 0.9992134, 5e-8},  {14, 0.8535534, 5e-8},  {42, 0.1464466, 5e-8},
              {54, 0.0031439, 5e-8}, {55, 0.00078659, 5e-9}};
  for (auto& r : rows) EXPECT_NEAR(t[r.k], r.v, r.tol) << r.k;
  for (int k = 1; k < slicer::fadeout_ramp; k++) EXPECT_LT(t[k], t[k - 1]) << k;
  for (int k = slicer::fadeout_ramp; k < slicer::fadeout_length; k++) EXPECT_EQ(bits_of(t[k]), 0u) << k;
}

TEST(SnipRecorderLaws, DecayFactor) {
  EXPECT_EQ(bits_of(slicer::decay_factor(44100, 1.0f / 64, 150)), bits_of(0.99037164f));
  // A time constant of 0, or no block size yet, leaves no memory at all.
  EXPECT_EQ(bits_of(slicer::decay_factor(44100, 1.0f / 64, 0)), 0u);
  EXPECT_EQ(bits_of(slicer::decay_factor(44100, 0.0f, 150)), 0u);
  // Longer time constants decay more slowly.
  EXPECT_GT(slicer::decay_factor(44100, 1.0f / 64, 1000), slicer::decay_factor(44100, 1.0f / 64, 150));
}

TEST(SnipRecorderLaws, HoldoffBlocks) {
  struct {
    float sr;
    int n;
    std::int64_t blocks;
  } rows[] = {{44100, 64, 49}, {44100, 1024, 3}, {44100, 2048, 1}, {44100, 4096, 1},
              {48000, 64, 53}, {44100, 1, 3150}, {96000, 64, 107}};
  for (auto& r : rows) EXPECT_EQ(slicer::holdoff_blocks(r.sr, r.n), r.blocks) << r.sr << " " << r.n;
}

TEST(SnipRecorderLaws, FadeInRisesFromZeroToJustBelowOne) {
  for (int N : {1, 2, 64, 4096}) {
    SCOPED_TRACE(N);
    EXPECT_LT(slicer::fadein_gain(N, 0), 1e-14f);
    for (int i = 1; i < N; i++) ASSERT_GT(slicer::fadein_gain(N, i), slicer::fadein_gain(N, i - 1)) << i;
    EXPECT_LT(slicer::fadein_gain(N, N - 1), 1.0f);
  }
  // Half way the angle is the float pi halved exactly: a hair below 0.5.
  EXPECT_EQ(bits_of(slicer::fadein_gain(64, 32)), 0x3EFFFFFFu);
  EXPECT_NEAR(slicer::fadein_gain(64, 63), 0.5 * std::cos(M_PI / 64) + 0.5, 6e-8);  // one float step
}

TEST(SnipPlayer, SpeedKeepsItsSignAndAMinimumMagnitude) {
  struct {
    float f, minspeed, speed;
  } rows[] = {{0.05f, 0.125f, 0.125f}, {-0.05f, 0.125f, -0.125f}, {2, 0.125f, 2},       {-3, 0.125f, -3},
              {0, 0.125f, 0.125f},     {-0.01f, 0.125f, -0.125f}, {-0.0f, 0.125f, 0.125f},
              {0.125f, 0.125f, 0.125f}, {0, 0, 0},                {0.01f, 0, 0.01f}};
  for (auto& r : rows)
    EXPECT_EQ(bits_of(slicer::clamp_speed(r.f, r.minspeed)), bits_of(r.speed)) << r.f << " " << r.minspeed;
}

TEST(SnipPlayer, GainCompensation) {
  struct {
    float c, sp, gain;
  } rows[] = {{1, 0.5f, 1.5f},    {1, -0.5f, 1.5f}, {1, 0.125f, 1.875f}, {1, 1, 1},
              {1, 1.2f, 0.79999995f}, {1, 1.25f, 0.75f}, {1, -1.25f, 0.75f}, {1, 2, 0.7f},
              {1, 1e30f, 0.7f},   {0.5f, 0.25f, 1.375f}, {0, 3, 1},   {0, 0.125f, 1}};
  for (auto& r : rows) EXPECT_EQ(bits_of(slicer::voice_gain(r.c, r.sp)), bits_of(r.gain)) << r.c << " " << r.sp;
  EXPECT_EQ(bits_of(0.7f), 0x3F333333u);  // the floor is the float 0.69999999
}

TEST(SnipPlayer, VoiceLengthsAndBases) {
  struct {
    float s, e, sp;
    std::int64_t remaining, base;
  } rows[] = {
      {100, 1100, 1, 999, 97 + 4096},         {100, 1100, -1, 999, 1097 + 4096 - 1},
      {100, 1100, 2, 499, 97 + 4096},         {100, 1100, 0.5f, 1998, 97 + 4096},
      {100, 1100, 3, 333, 97 + 4096},         {100, 100, 1, 1, 97 + 4096},
      {100, 100, 0.125f, 8, 97 + 4096},       {100, 101, 1, 0, 97 + 4096},
      {4000, 100, 1, 195, 3997 + 4096},       {4000, 100, -1, 195, 97 + 4096 - 1},
      {0, 64, 1, 63, -3 + 4096},              {100, 1100, 1e-6f, 999000000, 97 + 4096},
      {2147483520.0f, 0, 1, 124, 2147483520LL + 4096},
  };
  for (auto& r : rows) {
    slicer::voice v = slicer::start_voice(r.s, r.e, r.sp, 4096);
    ASSERT_TRUE(v.ok) << r.s << " " << r.e << " " << r.sp;
    EXPECT_EQ(v.remaining, r.remaining) << r.s << " " << r.e << " " << r.sp;
    EXPECT_EQ(v.base, r.base) << r.s << " " << r.e << " " << r.sp;
  }
  // Before any array is found the region is empty: every pair is one sample short.
  slicer::voice none = slicer::start_voice(100, 1100, 0.125f, 0);
  ASSERT_TRUE(none.ok);
  EXPECT_EQ(none.remaining, 8);
}

TEST(SnipPlayer, RefusedCuePairs) {
  struct {
    float s, e, sp;
  } rows[] = {{-1, 100, 1},   {100, -0.5f, 1},  {nan, 100, 1},       {100, nan, 1},     {inf, 100, 1},
              {100, inf, 1},  {-inf, 100, 1},   {2147483648.0f, 0, 1}, {0, 3e9f, 1},    {100, 1100, 0},
              {100, 1100, -0.0f}, {100, 1100, nan}, {100, 1100, 1e-7f}, {100, 1100, -4e-7f}};
  for (auto& r : rows) EXPECT_FALSE(slicer::start_voice(r.s, r.e, r.sp, 4096).ok) << r.s << " " << r.e << " " << r.sp;
  // -0 is not negative.
  EXPECT_TRUE(slicer::start_voice(-0.0f, 100, 1, 4096).ok);
}

TEST(SnipPlayer, ReadPositions) {
  struct {
    float k, v;
    std::int64_t base, mask, idx;
    float fr;
  } rows[] = {{0, 1, 4096 + 97, 4095, 97, 0},        {0, -1, 4096 + 1096, 4095, 1096, -0.0f},
              {1, -1, 4096 + 1096, 4095, 1095, 0},   {1, -0.5f, 4096 + 10, 4095, 10, -0.5f},
              {3, 0.75f, 4096 + 10, 4095, 12, 0.25f}, {5, 1, 4096 + 4093, 4095, 2, 0},
              {7, -1, 4096 + 3, 4095, 4092, 0},      {3, 2, 4096 + 4095, 4095, 5, 0},
              {2, 0.5f, 7, 0, 0, 0}};
  for (auto& r : rows) {
    float k = r.k;
    slicer::position rd = slicer::read_at(k, r.v, r.base, r.mask);
    EXPECT_EQ(rd.idx, r.idx) << r.k << " " << r.v;
    EXPECT_EQ(bits_of(rd.fr), bits_of(r.fr)) << r.k << " " << r.v;
    EXPECT_EQ(k, r.k + 1);
  }
  // The count stops growing at 2^24: the read position stays put.
  float k = 16777216.0f;
  slicer::position a = slicer::read_at(k, 1, 0, 0xFFFFFF);
  slicer::position b = slicer::read_at(k, 1, 0, 0xFFFFFF);
  EXPECT_EQ(k, 16777216.0f);
  EXPECT_EQ(a.idx, b.idx);
}

TEST(SnipPlayer, Interpolation) {
  // The line through y0 and y1, also to the left of y0 for negative fractions.
  EXPECT_EQ(slicer::linear_value(1, 3, 0.25f), 1.5f);
  EXPECT_EQ(slicer::linear_value(1, 3, -0.5f), 0.0f);
  EXPECT_EQ(slicer::linear_value(-2, 7, 0), -2.0f);
  // The cubic reproduces a cubic through the four points, on both sides of
  // y1; -1/6 is a rounded constant, hence the tolerance.
  auto f = [](double x) { return x * x * x - 2 * x; };
  for (float fr : {0.0f, 0.25f, 0.5f, 0.75f, -0.25f, -0.5f, -0.75f})
    EXPECT_NEAR(slicer::cubic_value((float)f(-1), (float)f(0), (float)f(1), (float)f(2), fr), f(fr), 1e-6) << fr;
  // At fraction 0 it is y1 exactly, whatever its neighbours.
  EXPECT_EQ(bits_of(slicer::cubic_value(1e6f, 0.3f, -7e5f, 3e4f, 0)), bits_of(0.3f));
  // The published order of operations, pinned on one point.
  float y0 = 0.1f, y1 = -0.4f, y2 = 0.9f, y3 = 0.25f, fr = 0.3f;
  float d = y2 - y1;
  float q = (1.0f - fr) * float_of(0xBE2AAAABu);
  float r = ((y3 - y0) + d * -3.0f) * fr + ((y0 + y0 + y3) + y1 * -3.0f);
  EXPECT_EQ(bits_of(slicer::cubic_value(y0, y1, y2, y3, fr)), bits_of((q * r + d) * fr + y1));
}

// The window from the computed table, the stand-in for a host without its own
// (tests/host/snipvoice_test.cpp: the same bits as the host's).
TEST(SnipPlayer, OverlapWindow) {
  float c[slicer::overlap_length + 1], w[slicer::overlap_length + 1];
  slicer::fill_cosine(c);
  for (int r = 0; r <= 256; r++) w[r] = slicer::window_at(c, r);
  EXPECT_EQ(bits_of(c[0]), bits_of(1.0f));
  EXPECT_EQ(bits_of(w[0]), bits_of(0.0f));
  EXPECT_EQ(bits_of(w[256]), bits_of(1.0f));
  EXPECT_NEAR(w[128], 0.5f, 1e-6f);   // the phase steps by 2 * 3.14159 / 512: short of pi/2
  EXPECT_NEAR(w[64], 0.146447f, 1e-6f);
  EXPECT_NEAR(w[1], 0.0000376f, 1e-7f);
  for (int r = 1; r <= 256; r++) EXPECT_GT(w[r], w[r - 1]) << r;
}

}  // namespace
