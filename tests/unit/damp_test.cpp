// damp~'s tone law, coefficient and filter, without the host.

#include "reverb/damp.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using namespace brisolde::reverb;
using brisolde::bits_of;
using brisolde::float_of;

namespace {

constexpr float inf = std::numeric_limits<float>::infinity();
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

TEST(Damp, CutoffAndCoefficientAt44100) {
  struct {
    float tone;
    float cutoff;
    float coef;
  } cases[] = {
      {0.0f, 200.0f, 0.028491316f},
      {0.3f, 1174.25f, 0.16652291f},
      {0.5f, 2906.25f, 0.40233913f},
      {1.0f, 11025.0f, 1.0f},
  };
  for (auto& c : cases) {
    EXPECT_EQ(bits_of(damp_cutoff(c.tone, 44100.0f)), bits_of(c.cutoff)) << c.tone;
    EXPECT_EQ(bits_of(damp_coefficient(c.tone, 44100.0f)), bits_of(c.coef)) << c.tone;
  }
}

TEST(Damp, ToneOneGivesCoefficientOneAtAnyRate) {
  for (float sr : {8000.0f, 22050.0f, 32000.0f, 44100.0f, 48000.0f, 88200.0f, 96000.0f, 192000.0f}) {
    EXPECT_EQ(bits_of(damp_coefficient(1.0f, sr)), bits_of(1.0f)) << sr;
    EXPECT_EQ(bits_of(damp_cutoff(1.0f, sr)), bits_of(sr * 0.25f)) << sr;
    // Tone 0 sits at 200 Hz whatever the rate.
    EXPECT_EQ(bits_of(damp_cutoff(0.0f, sr)), bits_of(200.0f)) << sr;
    EXPECT_EQ(bits_of(damp_coefficient(0.0f, sr)), bits_of(sinf(200.0f / sr * 6.2831855f))) << sr;
  }
  // Below 800 Hz a quarter of the rate is under 200 Hz and the angle
  // exceeds a quarter turn at tone 0: the coefficient stops at 1.
  EXPECT_EQ(bits_of(damp_coefficient(0.0f, 400.0f)), bits_of(1.0f));
}

TEST(Damp, ToneIsClipped) {
  struct {
    float in;
    float out;
  } cases[] = {{-1.0f, 0.0f}, {0.0f, 0.0f}, {0.3f, 0.3f}, {1.0f, 1.0f}, {4.0f, 1.0f}, {-inf, 0.0f}, {inf, 1.0f}};
  for (auto& c : cases) EXPECT_EQ(bits_of(damp_clip_tone(c.in)), bits_of(c.out)) << c.in;
}

// The filter's recurrence in the order of its operations.
std::vector<float> model(float f, const std::vector<float>& in) {
  std::vector<float> out(in.size());
  float low = 0, band = 0;
  for (size_t i = 0; i < in.size(); i++) {
    low = low + band * f;
    out[i] = low;
    float diff = in[i] - low;
    float sum = diff + band * -1.4f;
    band = band + sum * f;
  }
  return out;
}

TEST(Damp, FilterFollowsItsRecurrenceAndSettlesAtDc) {
  const float f = damp_coefficient(0.3f, 44100.0f);
  std::vector<float> in(64);
  for (size_t i = 0; i < in.size(); i++) in[i] = std::sin(0.3f * (float)i) + (i == 5 ? 1.0f : 0.0f);
  std::vector<float> out(in.size());
  damp_state s = {0, 0};
  damp_run(f, s, in.data(), out.data(), (int)in.size());
  std::vector<float> want = model(f, in);
  for (size_t i = 0; i < in.size(); i++) EXPECT_EQ(bits_of(out[i]), bits_of(want[i])) << i;
  EXPECT_EQ(bits_of(out[0]), 0u);  // the input reaches the output one sample late

  // A constant 1 drives the output to 1 with unity gain.
  std::vector<float> one(4096, 1.0f), y(4096);
  clear(s);
  for (int b = 0; b < 4; b++) damp_run(f, s, one.data(), y.data(), 4096);
  EXPECT_NEAR(y.back(), 1.0f, 1e-6f);
  EXPECT_NEAR(s.x_band, 0.0f, 1e-6f);
}

TEST(Damp, EndOfBlockFlush) {
  // One sample from given states; whatever is tiny (below 2^-63, though still
  // normal here) or huge at the end of the block restarts from 0.
  const float f = damp_coefficient(0.5f, 44100.0f);
  struct {
    float x, low, band;
    bool low_kept, band_kept;
  } cases[] = {
      {0.0f, 1e-30f, 1e-30f, false, false},
      {0.5f, 0.5f, 1e-30f, true, false},  // at rest on a constant: only the band is tiny
      {0.0f, 1e-30f, 0.25f, true, true},
      {0.0f, 1e19f, -1e19f, true, true},  // large but below 2^65
      {0.0f, 1e30f, 1e30f, false, false},  // 2^65 and more
  };
  for (auto& c : cases) {
    damp_state s = {c.low, c.band};
    float out;
    damp_run(f, s, &c.x, &out, 1);
    EXPECT_EQ(s.x_low != 0.0f, c.low_kept) << c.low << " " << c.band;
    EXPECT_EQ(s.x_band != 0.0f, c.band_kept) << c.low << " " << c.band;
  }
}

TEST(Damp, NonFiniteInputSpoilsOnlyTheRestOfItsBlock) {
  const float f = damp_coefficient(0.3f, 44100.0f);
  for (float bad : {inf, -inf, nan}) {
    std::vector<float> in(64, 0.25f), out(64);
    in[10] = bad;
    damp_state s = {0, 0};
    damp_run(f, s, in.data(), out.data(), 64);
    for (int i = 0; i <= 10; i++) EXPECT_TRUE(std::isfinite(out[i])) << i;
    for (int i = 11; i < 64; i++) EXPECT_FALSE(std::isfinite(out[i])) << i;
    EXPECT_EQ(bits_of(s.x_low), 0u);
    EXPECT_EQ(bits_of(s.x_band), 0u);
    // The next block starts from rest.
    std::vector<float> next(64, 0.25f), a(64);
    damp_run(f, s, next.data(), a.data(), 64);
    std::vector<float> b = model(f, next);
    for (int i = 0; i < 64; i++) EXPECT_EQ(bits_of(a[i]), bits_of(b[i])) << i;
  }
}

}  // namespace
