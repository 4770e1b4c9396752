// grindle~'s block forms (four lanes, eight lanes, the one the processor gets)
// against grindle::shape sample by sample, bit for bit: odd block sizes, the
// output written over the input (and, for two channels, crossed onto the other
// input), hostile samples (NaN, infinities, denormals, huge magnitudes, the
// edges of the table) in every lane position, blocks with none, half and all
// of their samples above the table (the direct formula's samples wait in a
// list of their own, which fills), in the default float mode and with
// denormals flushed as the host runs.

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

#include "dynamics/grindle.h"
#include "lanes.h"
#include "tests/lib/models/grindle_curve.h"

namespace grindle = brisolde::dynamics::grindle;

using brisolde::bits_of;
using brisolde::float_of;

namespace {

using Curve = GrindleCurve<>;

constexpr float inf = std::numeric_limits<float>::infinity();

// Samples the table does not cover, or covers only at its edges.
const float hostile[] = {
    std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::quiet_NaN(), float_of(0x7fa00001u),
    float_of(0xffc00123u), inf, -inf, 1e-45f, -1e-45f, 1.1754942e-38f, -3e-39f, FLT_MIN, 0.0f, -0.0f, 2.0f, -2.0f,
    std::nextafter(2.0f, 0.0f), -std::nextafter(2.0f, 0.0f), 1.0f, -1.0f, 2.0000002f, 3.5f, -7.0f, 1e30f, -1e30f,
    FLT_MAX, -FLT_MAX, 1.0f / 256.0f, 511.0f / 256.0f, 255.99998f / 256.0f,
};

// Noise within +-amp with hostile samples strewn in at every lane position.
std::vector<float> samples(int n, unsigned seed, float amp, bool strewn) {
  std::mt19937 g(seed);
  std::uniform_real_distribution<float> u(-amp, amp);
  std::vector<float> v(n);
  for (auto& x : v) x = u(g);
  if (strewn)
    for (int i = 0; i < n; i++)
      if (g() % 5 == 0) v[i] = hostile[g() % (sizeof hostile / sizeof hostile[0])];
  return v;
}

// A form of one channel writes out[0..n) from in[0..n); one of two channels
// both outputs from both inputs.
using Mono = std::function<void(const float*, float*, int, const Curve&)>;
using Stereo = std::function<void(const float*, const float*, float*, float*, int, const Curve&)>;

using MonoLanes = int (*)(const grindle::curve&, const float*, float*, int);
using StereoLanes = int (*)(const grindle::curve&, const float*, const float*, float*, float*, int);

// A lane form, the rest one by one, as grindle::block does it.
Mono finished(MonoLanes form, int width) {
  return [form, width](const float* in, float* out, int n, const Curve& c) {
    int i = form(c, in, out, n);
    EXPECT_EQ(i, n / width * width);
    for (; i < n; i++) out[i] = c(in[i]);
  };
}

Stereo finished(StereoLanes form, int width) {
  return [form, width](const float* inl, const float* inr, float* outl, float* outr, int n, const Curve& c) {
    int i = form(c, inl, inr, outl, outr, n);
    EXPECT_EQ(i, n / width * width);
    for (; i < n; i++) {
      float l = inl[i], r = inr[i];
      outl[i] = c(l);
      outr[i] = c(r);
    }
  };
}

struct Form {
  std::string name;
  Mono mono;
  Stereo stereo;
};

// block as the object calls it, with the processor's lanes and without the eight.
Form block_form(const std::string& name, bool wide) {
  return {name,
          [wide](const float* in, float* out, int n, const Curve& c) { grindle::block(c, in, out, n, wide); },
          [wide](const float* inl, const float* inr, float* outl, float* outr, int n, const Curve& c) {
            grindle::block2(c, inl, inr, outl, outr, n, wide);
          }};
}

std::vector<Form> forms() {
  std::vector<Form> v = {block_form("block", brisolde::cpu::wide()), block_form("block, not wide", false)};
  if (grindle::four_lanes_built)
    v.push_back({"four lanes", finished(grindle::four_lanes, 4), finished(grindle::four_lanes2, 4)});
  if (grindle::eight_lanes_built && brisolde::cpu::wide())
    v.push_back({"eight lanes", finished(grindle::eight_lanes, 8), finished(grindle::eight_lanes2, 8)});
  return v;
}

// The host's float mode: denormals flushed to zero, in and out.
struct Flushed {
#if defined(__SSE2__)
  unsigned saved = _mm_getcsr();
  Flushed() { _mm_setcsr(saved | 0x8040u); }
  ~Flushed() { _mm_setcsr(saved); }
#endif
};

template <class Check>
void in_both_modes(Check check) {
  {
    SCOPED_TRACE("default float mode");
    check();
  }
  Flushed f;
  SCOPED_TRACE("denormals flushed");
  check();
}

const int sizes[] = {0, 1, 2, 3, 4, 5, 7, 8, 9, 11, 15, 16, 17, 31, 63, 64, 65, 127, 1000};
const float curves[][2] = {{0.1f, -96}, {1, -20}, {10, -20}, {50, -20}, {7, -50}};

::testing::AssertionResult same_bits(const std::vector<float>& got, const std::vector<float>& want,
                                     const std::vector<float>& in) {
  for (size_t i = 0; i < want.size(); i++)
    if (bits_of(got[i]) != bits_of(want[i]))
      return ::testing::AssertionFailure() << "index " << i << " of " << want.size() << ": input " << in[i]
                                           << " gives " << got[i] << " (bits " << std::hex << bits_of(got[i])
                                           << "), sample by sample " << want[i] << " (bits " << bits_of(want[i])
                                           << ")";
  return ::testing::AssertionSuccess();
}

#if defined(__SSE2__)
TEST(GrindleLanes, BuiltWhereTheProcessorHasThem) { EXPECT_TRUE(grindle::four_lanes_built); }
#endif

TEST(GrindleLanes, OneChannelGivesTheSampleBySampleBits) {
  for (auto& form : forms())
    for (auto& cv : curves) {
      SCOPED_TRACE(form.name + ", factor " + std::to_string(cv[0]) + " dB " + std::to_string(cv[1]));
      const Curve c(cv[0], cv[1]);
      in_both_modes([&] {
        unsigned seed = 1;
        for (int n : sizes)
          for (float amp : {1.0f, 4.0f, 1000.0f})  // none, half and all of it above the table
            for (bool strewn : {false, true})
              for (bool in_place : {false, true}) {
                SCOPED_TRACE("n " + std::to_string(n) + " amp " + std::to_string(amp) + (strewn ? " hostile" : "") +
                             (in_place ? " in place" : ""));
                const std::vector<float> in = samples(n, seed++, amp, strewn);
                std::vector<float> want(n), got(n, 12345.0f);
                for (int i = 0; i < n; i++) want[i] = c(in[i]);
                if (in_place) {
                  got = in;
                  form.mono(got.data(), got.data(), n, c);
                } else {
                  form.mono(in.data(), got.data(), n, c);
                }
                ASSERT_TRUE(same_bits(got, want, in));
              }
      });
    }
}

// Every hostile sample at every position of a group of eight, amid noise.
TEST(GrindleLanes, HostileSampleInEveryLane) {
  const Curve c(10, -20);
  for (auto& form : forms()) {
    SCOPED_TRACE(form.name);
    in_both_modes([&] {
      for (float h : hostile)
        for (int p = 0; p < 8; p++) {
          std::vector<float> in = samples(19, (unsigned)p + 100, 1.0f, false);
          in[p] = h;
          in[p + 8] = -h;
          std::vector<float> want(in.size()), got = in;
          for (size_t i = 0; i < in.size(); i++) want[i] = c(in[i]);
          form.mono(got.data(), got.data(), (int)in.size(), c);
          ASSERT_TRUE(same_bits(got, want, in)) << "hostile " << h << " at " << p;
        }
    });
  }
}

// Two channels on vectors of their own, each output on its own input, and
// the outputs crossed onto the other channel's input.
TEST(GrindleLanes, TwoChannelsGiveTheSampleBySampleBits) {
  enum Placement { apart, in_place, crossed };
  for (auto& form : forms())
    for (auto& cv : curves) {
      SCOPED_TRACE(form.name + ", factor " + std::to_string(cv[0]) + " dB " + std::to_string(cv[1]));
      const Curve c(cv[0], cv[1]);
      in_both_modes([&] {
        unsigned seed = 500;
        for (int n : sizes)
          for (float amp : {1.0f, 1000.0f})  // the right channel below the table's limit, or all above it
            for (Placement pl : {apart, in_place, crossed}) {
              SCOPED_TRACE("n " + std::to_string(n) + " amp " + std::to_string(amp) + " placement " +
                           std::to_string((int)pl));
              const std::vector<float> l = samples(n, seed++, 3.0f, true), r = samples(n, seed++, amp, true);
              std::vector<float> wl(n), wr(n);
              for (int i = 0; i < n; i++) {
                wl[i] = c(l[i]);
                wr[i] = c(r[i]);
              }
              std::vector<float> a = l, b = r, ol(n, 7.0f), orr(n, 7.0f);
              if (pl == apart) {
                form.stereo(a.data(), b.data(), ol.data(), orr.data(), n, c);
              } else if (pl == in_place) {
                form.stereo(a.data(), b.data(), a.data(), b.data(), n, c);
                ol = a;
                orr = b;
              } else {
                form.stereo(a.data(), b.data(), b.data(), a.data(), n, c);
                ol = b;
                orr = a;
              }
              ASSERT_TRUE(same_bits(ol, wl, l)) << "left";
              ASSERT_TRUE(same_bits(orr, wr, r)) << "right";
            }
      });
    }
}

}  // namespace
