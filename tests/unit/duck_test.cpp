// The ducking gain law without the host.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "dynamics/duck.h"

namespace duck = brisolde::dynamics::duck;

using brisolde::bits_of;

namespace {

constexpr float inf = std::numeric_limits<float>::infinity();
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

// Runs a key through the law from a given state; returns the gains.
struct Trace {
  float env = 0, gain = 0;
  std::vector<float> out;
  void feed(const std::vector<float>& key, float depth, float coef) {
    for (float k : key) out.push_back(duck::step(k, depth, coef, env, gain));
  }
};

TEST(DuckCoef, BitsAt44100) {
  struct {
    float r;
    std::uint32_t bits;
  } cases[] = {
      {0.0f, 0x3F7FB5BD},  // 20 ms
      {0.3f, 0x3F7FED6D},  // 80 ms
      {1.0f, 0x3F7FF93F},  // 220 ms
  };
  for (auto& c : cases) EXPECT_EQ(bits_of(duck::coef(c.r, 44100.0f)), c.bits) << c.r;
}

TEST(DuckCoef, TimeConstantFollowsTheResponse) {
  // coef^(tau * sr) = 1/e, tau = 20 ms + 200 ms per unit; the float rounding
  // of the coefficient allows a relative error of about 1e-4 over 9700 steps.
  for (float sr : {22050.0f, 44100.0f, 48000.0f, 96000.0f})
    for (float r : {0.0f, 0.25f, 0.3f, 0.5f, 1.0f}) {
      double tau = (0.02 + 0.2 * r) * sr;
      EXPECT_NEAR(std::pow((double)duck::coef(r, sr), tau), std::exp(-1.0), 2e-4) << sr << " " << r;
    }
}

TEST(DuckClamp, IntoZeroToOne) {
  struct {
    float in, out;
  } cases[] = {{-3, 0}, {-0.0f, -0.0f}, {0.25f, 0.25f}, {1, 1}, {7, 1}, {inf, 1}, {-inf, 0}};
  for (auto& c : cases) EXPECT_EQ(bits_of(duck::clamp(c.in)), bits_of(c.out)) << c.in;
}

TEST(DuckStep, RisesFromZeroWithTheTimeConstant) {
  const float coef = duck::coef(0.3f, 44100.0f);
  Trace run;
  run.feed(std::vector<float>(44100, 0.9f), 0.0f, coef);  // depth 0: the key does not count
  EXPECT_EQ(bits_of(run.out[0]), bits_of(1.0f - coef));
  for (size_t i = 1; i < run.out.size(); i++) ASSERT_GE(run.out[i], run.out[i - 1]) << i;
  EXPECT_NEAR(run.out[3527], 1 - std::exp(-1.0), 1e-3);  // after 80 ms
  // After one second 0.9999; the float one-pole then stalls a little below
  // its target (the step towards 1 rounds away) and stays there.
  EXPECT_GT(run.out.back(), 0.9998f);
  EXPECT_LT(run.out.back(), 1.0f);
  const float settled = run.out.back();
  run.feed(std::vector<float>(44100, 0.9f), 0.0f, coef);
  EXPECT_EQ(bits_of(run.out.back()), bits_of(settled));
}

TEST(DuckStep, FallsTowardsTheTargetOfAConstantKey) {
  // Settled near 1, then depth 1 and a key of 0.5: the scaled peak is 10,
  // the target 0.1, reached with the 80 ms time constant.
  const float coef = duck::coef(0.3f, 44100.0f);
  Trace run;
  run.feed(std::vector<float>(2 * 44100, 0.5f), 0.0f, coef);
  ASSERT_GT(run.out.back(), 0.9998f);
  run.out.clear();
  run.feed(std::vector<float>(2 * 44100, 0.5f), 20.0f, coef);
  EXPECT_EQ(run.env, 0.5f * 20.0f + 1e-9f);
  EXPECT_NEAR(run.out[4409], 0.1 + 0.9 * std::exp(-1.25), 1e-3);  // 0.358 after 100 ms
  EXPECT_NEAR(run.out.back(), 0.1f, 2e-5);  // the float one-pole stalls just short of the target
  for (size_t i = 1; i < run.out.size(); i++) ASSERT_LE(run.out[i], run.out[i - 1]) << i;
}

TEST(DuckStep, KeyAtOrBelowTheThresholdKeepsTheTargetAtOne) {
  // At depth 1 a peak of 0.05 scales to 1: the gain is bit for bit the one of
  // an unkeyed run. Just above 0.05 it is pulled down.
  const float coef = duck::coef(0.0f, 44100.0f);
  std::vector<float> quiet(20000);
  for (size_t i = 0; i < quiet.size(); i++) quiet[i] = (i % 3 == 0 ? -0.05f : 0.05f) * (float)((i % 7) + 1) / 7.0f;
  Trace unkeyed, keyed, louder;
  unkeyed.feed(std::vector<float>(quiet.size(), 0.0f), 20.0f, coef);
  keyed.feed(quiet, 20.0f, coef);
  for (size_t i = 0; i < quiet.size(); i++) ASSERT_EQ(bits_of(keyed.out[i]), bits_of(unkeyed.out[i])) << i;
  louder.feed(std::vector<float>(quiet.size(), 0.0501f), 20.0f, coef);
  EXPECT_LT(louder.out.back(), 0.999f);
  EXPECT_NEAR(louder.out.back(), 1.0f / (0.0501f * 20.0f), 1e-4);  // stalls short of it, as above
}

// Above a scaled peak of 1 the gain is its reciprocal, below it 1.
TEST(DuckStep, GainTimesPeakIsHeldAtOne) {
  const float coef = duck::coef(0.0f, 44100.0f);
  for (float depth : {0.25f, 0.5f, 1.0f})
    for (float key : {0.1f, 0.5f, 2.0f, 100.0f}) {
      Trace run;
      run.feed(std::vector<float>(44100, -key), depth * 20.0f, coef);
      double peak = (double)key * depth * 20.0;  // the scaled peak
      EXPECT_NEAR(run.out.back(), peak > 1 ? 1 / peak : 1.0, 1e-4) << depth << " " << key;  // stall, as above
    }
}

TEST(DuckStep, InstantAttackAndExponentialRelease) {
  const float coef = duck::coef(0.0f, 44100.0f);
  float env = 0.5f, gain = 1.0f;
  duck::step(3.0f, 20.0f, coef, env, gain);
  EXPECT_EQ(env, 3.0f * 20.0f + 1e-9f);  // 60: jumps at once
  float peak = env;
  duck::step(0.0f, 20.0f, coef, env, gain);
  EXPECT_EQ(bits_of(env), bits_of(peak * coef));
  // Silence releases down to the floor and never below it.
  for (int i = 0; i < 200000; i++) duck::step(0.0f, 20.0f, coef, env, gain);
  EXPECT_EQ(env, 1e-9f);
  EXPECT_GT(gain, 0.9999f);
}

TEST(DuckStep, HostileKeysCountAsSilence) {
  const float coef = duck::coef(0.3f, 44100.0f);
  std::vector<float> clean(4000), hostile;
  for (size_t i = 0; i < clean.size(); i++) clean[i] = 0.3f * std::sin(0.01f * (float)i);
  hostile = clean;
  const float bad[] = {nan, -nan, inf, -inf, 1e20f, -3.7e19f};
  for (int k = 0; k < 6; k++) {
    clean[500 + 301 * k] = 0.0f;
    hostile[500 + 301 * k] = bad[k];
  }
  Trace a, b;
  a.feed(clean, 20.0f, coef);
  b.feed(hostile, 20.0f, coef);
  for (size_t i = 0; i < clean.size(); i++) ASSERT_EQ(bits_of(a.out[i]), bits_of(b.out[i])) << i;
  // 3e19 lies below 2^65 and does count.
  Trace c;
  hostile[500] = 3e19f;
  c.feed(hostile, 20.0f, coef);
  EXPECT_NE(bits_of(c.out[500]), bits_of(a.out[500]));
  EXPECT_TRUE(std::isfinite(c.out[500]));
}

}  // namespace
