// The arithmetic of crumbler~, without the host.

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <vector>

#include "tests/lib/models/crumbler_sequences.h"
#include "distortion/crumbler.h"

namespace crumbler = brisolde::distortion::crumbler;

using brisolde::bits_of;
using brisolde::float_of;

namespace {

constexpr float inf = std::numeric_limits<float>::infinity();
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

const float pole44 = float_of(0x3F7E8A82);  // 0.99430096
const float pole48 = float_of(0x3F7EA8DB);  // 0.99476403

std::vector<float> noise(int n, unsigned seed, float amp) {
  std::vector<float> v(n);
  for (auto& s : v) {
    seed = seed * 1664525u + 1013904223u;
    s = amp * ((float)(seed >> 8) / 8388608.0f - 1.0f);
  }
  return v;
}

TEST(Crumble, ConstantBits) {
  EXPECT_EQ(bits_of(crumbler::scale), 0x422AA9FCu);
  EXPECT_EQ(bits_of(crumbler::wet_scale), 0x3BA3D70Au);
  EXPECT_EQ(bits_of(crumbler::corner), 0x437B53D2u);
  EXPECT_EQ(bits_of(crumbler::default_gate), 0x43003333u);
  // The default gate is what "noisegate 0.2" sets.
  EXPECT_EQ(bits_of(crumbler::offset + crumbler::unit(0.2f)), 0x43003333u);
}

TEST(Crumble, PoleFromTheSampleRate) {
  EXPECT_EQ(bits_of(crumbler::pole(44100.0f)), bits_of(pole44));
  EXPECT_EQ(bits_of(crumbler::pole(48000.0f)), bits_of(pole48));
  // 1 - 251.32742 / sr wherever that lies in [0, 1); 0 below, where it would
  // leave the unit circle at 126 Hz; never NaN.
  for (float sr : {384000.0f, 176400.0f, 8000.0f, 1000.0f, 689.0625f, 252.0f, 251.32742f})
    EXPECT_EQ(bits_of(crumbler::pole(sr)), bits_of(-251.32742f / sr + 1.0f)) << sr;
  EXPECT_EQ(bits_of(crumbler::pole(251.32742f)), 0u);
  for (float sr : {251.3f, 250.0f, 125.0f, 90.0f, 1.0f, 1e-3f, 0.0f, nan})
    EXPECT_EQ(bits_of(crumbler::pole(sr)), 0u) << sr;
  for (float sr = 1.0f; sr < 1e6f; sr *= 1.01f) {
    const float p = crumbler::pole(sr);
    ASSERT_TRUE(p >= 0.0f && p < 1.0f) << sr;
  }
}

TEST(Crumble, TruncationAndOutOfRange) {
  struct {
    float s;
    std::int32_t k;
  } cases[] = {
      {0.0f, 0},
      {1.9f, 1},
      {-1.9f, -1},
      {-0.5f, 0},
      {2147483520.0f, 2147483520},    // largest float below 2^31
      {2147483648.0f, INT32_MIN},     // 2^31 does not fit
      {-2147483520.0f, -2147483520},
      {-2147483648.0f, INT32_MIN},    // -2^31 fits, and is the same value
      {-2147483904.0f, INT32_MIN},    // next float below -2^31
      {1e30f, INT32_MIN},
      {-1e30f, INT32_MIN},
      {inf, INT32_MIN},
      {-inf, INT32_MIN},
      {nan, INT32_MIN},
      {-nan, INT32_MIN},
  };
  for (auto& c : cases) EXPECT_EQ(crumbler::truncate(c.s), c.k) << c.s;
}

TEST(Crumble, LevelsOfThePublishedInputs) {
  const float g02 = crumbler::default_gate, g0 = 128.0f, g1 = 129.0f;
  struct {
    float x, gate;
    int b;
  } cases[] = {
      {0.0f, g02, 0},     {-1e-9f, g02, 0},   {0.5f, g02, 21},    {0.74f, g02, 31},
      {0.75f, g02, -32},  {1.0f, g02, -22},   {-0.5f, g02, -86},  {-1.0f, g02, -43},
      {3.0f, g02, -128},  {-3.0f, g02, -128}, {-3.1f, g02, 60},   {6.0f, g02, 0},
      {0.1f, g02, 4},
      // the edges of the zero step at 0.2: -0.2 / 42.666 and 0.8 / 42.666
      {-0.0046f, g02, 0}, {-0.0048f, g02, -65}, {0.0187f, g02, 0}, {0.0189f, g02, 1},
      {-1e-6f, g0, -65},  {-1e-9f, g0, 0},    {0.0f, g0, 0},
      {0.0f, g1, 1},      {-1e-9f, g1, 1},
      // beyond the int32 range the level is that of INT32_MIN's low byte
      {1e10f, g02, -128}, {-1e10f, g02, -128}, {inf, g02, -128}, {-inf, g02, -128}, {nan, g02, -128},
      {0.0f, nan, -128},
  };
  for (auto& c : cases) EXPECT_EQ(crumbler::level(c.x, c.gate), c.b) << c.x << " gate " << c.gate;
}

TEST(Crumble, LevelsFollowTheQuantisedLevel) {
  // Over one wrap of 256 levels (n = byte - 128), b is n where bit 5 of the
  // byte is clear and n - 64 where it is set: every b from -160 to 95 once.
  int lo = 1000, hi = -1000, count[256] = {};
  for (float x = -3.0f; x < 2.99f; x += 1e-4f) {
    float s = x * crumbler::scale + crumbler::default_gate;
    ASSERT_GE(s, 0.0f);
    int n = (int)s - 128;
    int b = crumbler::level(x, crumbler::default_gate);
    ASSERT_EQ(b, ((n + 128) & 0x20) ? n - 64 : n) << x;
    lo = std::min(lo, b);
    hi = std::max(hi, b);
    count[b + 160]++;
  }
  EXPECT_EQ(lo, -160);
  EXPECT_EQ(hi, 95);
  int distinct = 0;
  for (int c : count) distinct += c > 0;
  EXPECT_EQ(distinct, 256);
}

// The published law in its published order, written out for a few samples.
std::vector<float> law(const std::vector<float>& in, float mix, float gate, float pole, float& last) {
  const float dry = 1.0f - mix, wet = float_of(0x3BA3D70A) * mix;
  std::vector<float> out;
  float f = 0;
  for (float x : in) {
    float s = x * float_of(0x422AA9FC) + gate;
    int k = (int)s;  // in range for these inputs
    int b = ((k & 0xFF) ^ 0x20) - 160;
    float h = pole * f + (float)b * wet;
    out.push_back((x * dry + h) - f);
    f = h;
  }
  last = f;
  return out;
}

TEST(Crumble, PublishedSequencesFromAClearedState) {
  for (auto& c : crumbler_sequences) {
    SCOPED_TRACE(c.x);
    std::vector<float> in(64, c.x), out(64);
    float last = 0;
    crumbler::block(in.data(), out.data(), 64, {1.0f - c.mix, crumbler::wet_scale * c.mix, crumbler::default_gate, pole44}, last);
    // The published values carry 7 or 8 decimals.
    for (size_t i = 0; i < c.first.size(); i++) EXPECT_NEAR(out[i], c.first[i], 5e-9f) << i;
    float ref_last = 0;
    const auto ref = law(in, c.mix, crumbler::default_gate, pole44, ref_last);
    for (size_t i = 0; i < in.size(); i++) ASSERT_EQ(bits_of(out[i]), bits_of(ref[i])) << i;
    EXPECT_EQ(bits_of(last), bits_of(ref_last));
  }
}

TEST(Crumble, ConstantInputSettles) {
  // b = 4 at mix 1: the state settles at 0.02 / (1 - pole), near 3.509, and
  // the high-pass takes the constant out of the output entirely.
  std::vector<float> in(4096, 0.1f), out(4096);
  float last = 0;
  for (int block = 0; block < 40; block++)
    crumbler::block(in.data(), out.data(), 4096, {0.0f, 0.005f, crumbler::default_gate, pole44}, last);
  EXPECT_NEAR(last, 3.509f, 0.0005f);
  EXPECT_EQ(bits_of(out.back()), 0u);
}

TEST(Crumble, MixZeroCopiesAndKeepsTheState) {
  auto in = noise(256, 5, 2.0f);
  in[3] = nan;
  in[4] = -inf;
  in[5] = float_of(0x00000001);  // a denormal survives the copy
  in[6] = -0.0f;
  for (bool same : {false, true}) {
    std::vector<float> out = same ? in : std::vector<float>(256, 7.0f);
    float last = 1.5f;
    crumbler::block(same ? out.data() : in.data(), out.data(), 256, {1.0f, 0.0f, crumbler::default_gate, pole44}, last);
    EXPECT_EQ(bits_of(last), bits_of(1.5f));
    for (int i = 0; i < 256; i++) ASSERT_EQ(bits_of(out[i]), bits_of(in[i])) << i;
  }
}

TEST(Crumble, InPlaceGivesTheSameBits) {
  const auto in = noise(512, 11, 1.5f);
  std::vector<float> out(512), inplace = in;
  float a = 0.25f, b = 0.25f;
  crumbler::block(in.data(), out.data(), 512, {0.3f, 0.0035f, 128.7f, pole48}, a);
  crumbler::block(inplace.data(), inplace.data(), 512, {0.3f, 0.0035f, 128.7f, pole48}, b);
  for (int i = 0; i < 512; i++) ASSERT_EQ(bits_of(out[i]), bits_of(inplace[i])) << i;
  EXPECT_EQ(bits_of(a), bits_of(b));
}

TEST(Crumble, StateIsFlushedWhenStored) {
  // Silent input gives b = 0 at the default gate: the state just decays, and
  // its value at the end of the block is what gets tested.
  struct {
    float start;
    bool kept;
  } cases[] = {
      {1.0f, true},  {-2.0f, true}, {1e-18f, true}, {1e18f, true},
      {1e-25f, false}, {-1e-25f, false}, {1e30f, false}, {-1e30f, false},
      {inf, false}, {nan, false},
  };
  std::vector<float> in(64, 0.0f), out(64);
  for (auto& c : cases) {
    float last = c.start;
    crumbler::block(in.data(), out.data(), 64, {0.5f, 0.0025f, crumbler::default_gate, pole44}, last);
    if (c.kept) {
      float f = c.start;
      for (int i = 0; i < 64; i++) f = pole44 * f + 0.0f * 0.0025f;
      EXPECT_EQ(bits_of(last), bits_of(f)) << c.start;
      EXPECT_NE(bits_of(last), 0u);
    } else {
      EXPECT_EQ(bits_of(last), 0u) << c.start;
    }
  }
}

TEST(Crumble, HostileSamplesCountAsTheLowestLevel) {
  // NaN and infinities reach the output only through the dry part of their
  // own sample; for the wet path they are b = -128, like 3.0.
  auto in = noise(128, 3, 0.9f);
  auto hostile = in;
  const float bad[] = {nan, inf, -inf, 1e12f};
  for (int k = 0; k < 4; k++) {
    in[20 + 9 * k] = 3.0f;
    hostile[20 + 9 * k] = bad[k];
  }
  std::vector<float> a(128), b(128);
  float la = 0, lb = 0;
  crumbler::block(in.data(), a.data(), 128, {0.5f, 0.0025f, crumbler::default_gate, pole44}, la);
  crumbler::block(hostile.data(), b.data(), 128, {0.5f, 0.0025f, crumbler::default_gate, pole44}, lb);
  for (int i = 0; i < 128; i++) {
    if (i >= 20 && i <= 47 && (i - 20) % 9 == 0) continue;
    ASSERT_EQ(bits_of(a[i]), bits_of(b[i])) << i;
  }
  EXPECT_TRUE(std::isnan(b[20]));
  EXPECT_EQ(b[29], inf);
  EXPECT_EQ(b[38], -inf);
  EXPECT_EQ(bits_of(la), bits_of(lb));
  EXPECT_TRUE(std::isfinite(lb));
}

}  // namespace
