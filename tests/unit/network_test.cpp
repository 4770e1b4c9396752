// The quadrature network and the fast square root, without the host.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "quadrature/network.h"

namespace quadrature = brisolde::quadrature;

using brisolde::bits_of;
using brisolde::float_of;

namespace {

constexpr float inf = std::numeric_limits<float>::infinity();
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

TEST(Network, CoefficientBits) {
  const std::uint32_t left[4] = {0x3E25A3E4, 0x3F3BA7CA, 0x3F720275, 0x3F7D97D5};
  const std::uint32_t right[4] = {0x3EF5740C, 0x3F604FD3, 0x3F7A0264, 0x3F7F5C29};
  for (int i = 0; i < 4; i++) {
    EXPECT_EQ(bits_of(quadrature::coeffL[i]), left[i]) << i;
    EXPECT_EQ(bits_of(quadrature::coeffR[i]), right[i]) << i;
  }
  EXPECT_EQ(bits_of(quadrature::guard_offset), 0x19416D9Au);
  EXPECT_EQ(sizeof(quadrature::t_cfilters), 33 * sizeof(float));
}

TEST(Cheapsqrt, PublishedValues) {
  struct {
    float x;
    std::uint32_t bits;
  } cases[] = {
      {4.0f, 0x3FFF910F},          // 1.9966143
      {1.0f, bits_of(0.99830717f)},
      {0.0f, 0x00000000},
      {-0.0f, 0x00000000},         // +0, not -0
      {-1.0f, bits_of(-inf)},
      {inf, bits_of(-inf)},
  };
  for (auto& c : cases) EXPECT_EQ(bits_of(quadrature::cheapsqrt(c.x)), c.bits) << c.x;
  // A denormal argument gives a poor value.
  EXPECT_NEAR(quadrature::cheapsqrt(1e-40f), 1.96e-21f, 0.01e-21f);
}

TEST(Cheapsqrt, ErrorBoundsOverTheNormalRange) {
  double lo = 0, hi = 0;
  for (float x = 1.2e-38f; x < 3e38f; x *= 1.00037f) {
    double rel = quadrature::cheapsqrt(x) / std::sqrt((double)x) - 1.0;
    lo = std::min(lo, rel);
    hi = std::max(hi, rel);
  }
  EXPECT_GE(lo, -0.001753);
  EXPECT_LE(hi, 1.5e-7);
  EXPECT_LT(lo, -0.0017);  // the bound is reached, not just respected
}

TEST(Network, GuardAndFlush) {
  struct {
    float in;
    float guarded;
  } guard[] = {
      {nan, 0.0f}, {inf, 0.0f}, {-inf, 0.0f}, {1e20f, 0.0f}, {-1e20f, 0.0f},
      {3e19f, 3e19f},           // below 2^65: passes
      {0.0f, 1e-23f},           // the offset
      {1.0f, 1.0f},
  };
  for (auto& g : guard) EXPECT_EQ(bits_of(quadrature::cfilters_guard(g.in)), bits_of(g.guarded)) << g.in;

  struct {
    float in;
    float flushed;
  } flush[] = {
      {1e-20f, 0.0f}, {-1e-20f, 0.0f}, {1e-23f, 0.0f}, {-0.0f, 0.0f}, {float_of(1), 0.0f},
      {1.1e-19f, 1.1e-19f}, {-1.1e-19f, -1.1e-19f}, {0.5f, 0.5f}, {inf, inf},
  };
  for (auto& f : flush) EXPECT_EQ(bits_of(quadrature::cfilters_flush(f.in)), bits_of(f.flushed)) << f.in;
}

TEST(Network, InitClearsEverything) {
  quadrature::t_cfilters cf;
  std::memset(&cf, 0x7f, sizeof cf);
  quadrature::init_cfilters(&cf);
  const float* p = &cf.lastin;
  for (int i = 0; i < 33; i++) EXPECT_EQ(bits_of(p[i]), 0u) << i;
}

TEST(Network, ImpulseReachesTheRightChainOneSampleLater) {
  quadrature::t_cfilters cf;
  quadrature::init_cfilters(&cf);
  quadrature::outputs first = quadrature::cfilters_step(cf, 0, 1.0f);
  EXPECT_EQ(first.left, 0.11103938f);
  EXPECT_EQ(quadrature::cfilters_flush(first.right), 0.0f);  // only the offset has passed
  quadrature::outputs second = quadrature::cfilters_step(cf, 1, 0.0f);
  EXPECT_GT(std::fabs(second.right), 0.4f);
}

TEST(Network, HugeSamplesEnterAsZero) {
  // The same stream with hostile samples and with zeros there: identical bits,
  // including the next sample's right chain, which sees the guarded value.
  std::vector<float> clean = {0.3f, -0.2f, 0.0f, 0.0f, 0.0f, 0.0f, 0.7f, 0.1f, 0.0f, -0.4f};
  std::vector<float> hostile = clean;
  hostile[2] = nan;
  hostile[3] = inf;
  hostile[4] = -inf;
  hostile[5] = 1e20f;
  hostile[8] = -3e38f;
  quadrature::t_cfilters a, b;
  quadrature::init_cfilters(&a);
  quadrature::init_cfilters(&b);
  for (size_t i = 0; i < clean.size(); i++) {
    int k = (int)(i & 1);
    quadrature::outputs x = quadrature::cfilters_step(a, k, clean[i]);
    quadrature::outputs y = quadrature::cfilters_step(b, k, hostile[i]);
    EXPECT_EQ(bits_of(x.left), bits_of(y.left)) << i;
    EXPECT_EQ(bits_of(x.right), bits_of(y.right)) << i;
  }
}

// Runs a sine through the network with the pairwise schedule and fits both
// outputs to cos/sin at the input frequency after the chains have settled.
struct Fit {
  double gain_left, gain_right, phase_deg;  // phase: how far left leads right
};

Fit fit_sine(double f_over_sr) {
  const double w = 2 * M_PI * f_over_sr;
  const long settle = 40000, len = 200000;
  quadrature::t_cfilters cf;
  quadrature::init_cfilters(&cf);
  double lc = 0, ls = 0, rc = 0, rs = 0;
  for (long n = 0; n < settle + len; n++) {
    quadrature::outputs o = quadrature::cfilters_step(cf, (int)(n & 1), (float)std::cos(w * (double)n));
    if (n < settle) continue;
    double c = std::cos(w * (double)n), s = std::sin(w * (double)n);
    lc += o.left * c;
    ls += o.left * s;
    rc += o.right * c;
    rs += o.right * s;
  }
  double pl = std::atan2(-ls, lc), pr = std::atan2(-rs, rc);
  double d = (pl - pr) * 180 / M_PI;
  while (d > 180) d -= 360;
  while (d < -180) d += 360;
  return {2 * std::hypot(lc, ls) / len, 2 * std::hypot(rc, rs) / len, d};
}

TEST(Network, NinetyDegreesAcrossTheBand) {
  // Log-spaced from 0.00044 to 0.49956 of the sample rate, both ends included.
  const double lo = 0.00044, hi = 0.49956;
  for (int i = 0; i <= 24; i++) {
    double f = lo * std::pow(hi / lo, i / 24.0);
    Fit fit = fit_sine(f);
    EXPECT_NEAR(fit.phase_deg, 90.0, 1.0) << "f/sr = " << f;
    EXPECT_NEAR(fit.gain_left, 1.0, 1e-3) << "f/sr = " << f;  // unit gain, up to the fit's leakage
    EXPECT_NEAR(fit.gain_right, 1.0, 1e-3) << "f/sr = " << f;
  }
  // Outside the band the difference falls away from 90 degrees.
  EXPECT_GT(std::fabs(fit_sine(0.00005).phase_deg - 90.0), 1.0);
}

TEST(Network, MagnitudeOfASettledSine) {
  // 1 kHz at 44.1 kHz, amplitude 1: cheapsqrt's error plus the ripple of the pair.
  quadrature::t_cfilters cf;
  quadrature::init_cfilters(&cf);
  float lo = 10, hi = -10;
  for (long n = 0; n < 88200; n++) {
    quadrature::outputs o = quadrature::cfilters_step(cf, (int)(n & 1), (float)std::sin(2 * M_PI * 1000.0 * (double)n / 44100.0));
    if (n < 44100) continue;
    float m = quadrature::cheapsqrt(o.left * o.left + o.right * o.right);
    lo = std::min(lo, m);
    hi = std::max(hi, m);
  }
  EXPECT_GE(lo, 0.996f);
  EXPECT_LE(hi, 1.0003f);
}

}  // namespace
