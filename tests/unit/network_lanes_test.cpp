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
#include <ostream>
#include <string>
#include <vector>

#include "quadrature/network.h"

namespace quadrature = brisolde::quadrature;
using brisolde::lanes4;

using brisolde::bits_of;

namespace {

constexpr float inf = std::numeric_limits<float>::infinity();

TEST(NetworkLanes, SameBitsAndStatesAsTheStepWithAlternatingSets) {
  quadrature::t_cfilters fast, slow;
  quadrature::init_cfilters(&fast);
  quadrature::init_cfilters(&slow);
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
        quadrature::outputs o = quadrature::cfilters_step(slow, (int)((count + i) & 1), in[i]);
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
      quadrature::run_quads(
          fast, (int)(count & 1), io.data(), n,
          [&](int i, lanes4 a, lanes4 b) {
            put(i, a[0], a[1]);
            put(i + 1, a[2], a[3]);
            put(i + 2, b[0], b[1]);
            put(i + 3, b[2], b[3]);
            quads++;
          },
          [&](int i, lanes4 a) {
            put(i, a[0], a[1]);
            put(i + 1, a[2], a[3]);
            pairs++;
          },
          [&](int i, quadrature::outputs o) {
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

// quadpair~'s and hullgauge~'s blocks of many channels, on every lane form
// (eight channels at a time with AVX2, or with AVX-512 both chains of the
// eight side by side; four; one by one), against each
// channel through the one-sample step alone: every channel count from 1 to
// 17 (so every lane and every tail of channels), blocks of every length up
// to 19 and some longer ones (every tail of samples, each block starting on
// the set the running count gives), the outputs written over the inputs in
// one round, and one channel fed NaNs, infinities, huge values (whose sum of
// squares overflows), denormals and tiny values, which must change no other
// channel's bits.
using brisolde::cpu::lanes;

struct Blocks {
  int channels;
  lanes form;  // the widest lanes the block may take
};

// The name of a form, and why it cannot run here (nullptr where it can).
const char* form_name(lanes l) { return l == lanes::sixteen ? "sixteen" : l == lanes::eight ? "eight" : "four"; }

const char* missing(lanes l) {
  if (l == lanes::eight && !brisolde::cpu::wide()) return "no AVX2 here";
#ifndef BRISOLDE_WIDER
  if (l == lanes::sixteen) return "no sixteen-lane form in this build (x86-64 only)";
#endif
  if (l == lanes::sixteen && !brisolde::cpu::wider()) return "no AVX-512 here";
  return nullptr;
}

void run_blocks(const Blocks& b, bool envelope) {
  if (const char* why = missing(b.form)) GTEST_SKIP() << why;
  const int nch = b.channels;
  std::vector<quadrature::t_cfilters> fast(nch), slow(nch);
  for (int p = 0; p < nch; p++) quadrature::init_cfilters(&fast[p]), quadrature::init_cfilters(&slow[p]);
  std::mt19937 g(11 + nch);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  std::vector<int> sizes;
  for (int n = 1; n <= 19; n++) sizes.push_back(n);
  for (int n : {64, 37, 1, 100, 8, 3, 256, 24}) sizes.push_back(n);
  const float odd[] = {std::numeric_limits<float>::quiet_NaN(), inf, -inf, 3.6e19f, -2e19f, 1e-40f, 3e30f, 1e-30f};
  const int hostile = nch / 2;  // the channel fed odd values, in the middle of a group where there is one
  long count = 0;
  for (int round = 0; round < 3; round++)
    for (int n : sizes) {
      SCOPED_TRACE(testing::Message() << nch << " channels on " << form_name(b.form) << " lanes, block of " << n
                                      << " after " << count << " samples, round " << round);
      std::vector<float> in((size_t)nch * n), left(in.size(), -7.0f), right(in.size(), -7.0f);
      for (auto& v : in) v = u(g) * (round == 1 ? 1e-30f : 1.0f);
      for (int i = 0; i < n; i += 2) in[(size_t)hostile * n + i] = odd[(i / 2 + round) % 8];
      const int first = (int)(count & 1);
      std::vector<float> want_l(in.size()), want_r(in.size());
      for (int p = 0; p < nch; p++)
        for (int i = 0; i < n; i++) {
          const size_t k = (size_t)p * n + i;
          quadrature::outputs o = quadrature::cfilters_step(slow[p], first ^ (i & 1), in[k]);
          want_l[k] = envelope ? quadrature::envelope(o) : quadrature::cfilters_flush(o.left);
          want_r[k] = quadrature::cfilters_flush(o.right);
        }
      const bool in_place = round == 2;  // the outputs over the inputs
      float* l = in_place ? in.data() : left.data();
      if (envelope)
        quadrature::envelope_block(fast.data(), nch, first, in.data(), l, n, b.form);
      else
        quadrature::pair_block(fast.data(), nch, first, in.data(), l, right.data(), n, b.form);
      count += n;
      for (int p = 0; p < nch; p++) {
        for (int i = 0; i < n; i++) {
          const size_t k = (size_t)p * n + i;
          ASSERT_EQ(bits_of(l[k]), bits_of(want_l[k])) << "channel " << p << " sample " << i;
          if (!envelope) {
            ASSERT_EQ(bits_of(right[k]), bits_of(want_r[k])) << "channel " << p << " sample " << i;
          }
        }
        ASSERT_EQ(std::memcmp(&fast[p], &slow[p], sizeof(quadrature::t_cfilters)), 0) << "channel " << p << "'s states";
      }
    }
}

void PrintTo(const Blocks& b, std::ostream* os) { *os << b.channels << " channels, " << form_name(b.form) << " lanes"; }

// Every form, whatever this processor has: those it lacks are skipped.
std::vector<Blocks> every_form() {
  std::vector<Blocks> v;
  for (int c = 1; c <= 17; c++)
    for (lanes l : {lanes::four, lanes::eight, lanes::sixteen}) v.push_back({c, l});
  return v;
}

class NetworkChannels : public testing::TestWithParam<Blocks> {};

TEST_P(NetworkChannels, PairBlockGivesEachChannelItsOwnBits) { run_blocks(GetParam(), false); }
TEST_P(NetworkChannels, EnvelopeBlockGivesEachChannelItsOwnBits) { run_blocks(GetParam(), true); }

INSTANTIATE_TEST_SUITE_P(Forms, NetworkChannels, testing::ValuesIn(every_form()),
                         [](const testing::TestParamInfo<Blocks>& i) {
                           return std::to_string(i.param.channels) + "_channels_" + form_name(i.param.form);
                         });

// cheapsqrt and the flush on four lanes give the scalar bits, for magnitudes
// from tiny to huge and the special values.
TEST(NetworkLanes, LaneHelpersMatchTheScalarOnes) {
  const float cases[] = {0.0f, -0.0f, 1e-45f, 1e-30f, 0x1p-63f, 0.25f, 1.0f, 2.0f, 12345.678f, 3e38f, inf, -1.0f};
  for (float a : cases)
    for (float b : {0.0f, 0.5f, -3.0f, 1e-20f}) {
      lanes4 x = {a, b, b, a};
      lanes4 s = quadrature::cheapsqrt4(x), f = quadrature::cfilters_flush4(x);
      lanes4 m = quadrature::magnitude4(quadrature::lefts(x), quadrature::rights(x));
      for (int t = 0; t < 4; t++) {
        EXPECT_EQ(bits_of(s[t]), bits_of(quadrature::cheapsqrt(x[t]))) << x[t];
        EXPECT_EQ(bits_of(f[t]), bits_of(quadrature::cfilters_flush(x[t]))) << x[t];
      }
      EXPECT_EQ(bits_of(m[0]), bits_of(quadrature::magnitude(a, b))) << a << " " << b;
      EXPECT_EQ(bits_of(m[1]), bits_of(quadrature::magnitude(b, a))) << a << " " << b;
      if (a * a + b * b != inf) {
        EXPECT_EQ(bits_of(m[0]), bits_of(quadrature::cheapsqrt(a * a + b * b))) << a << " " << b;
      }
    }
}

// The magnitude is cheapsqrt of the sum of squares wherever that sum is
// finite; where it overflows it is the same value with room in the
// exponent: the magnitude of the pair scaled down by 2^32, scaled back up.
TEST(NetworkMagnitude, TheSumOfSquaresWhereFiniteItsValueWithRoomWhereNot) {
  std::vector<float> parts = {0.0f, 1e-30f, 3e-9f, 0.25f, 0.7071f, 1.0f, 1.5f, 4097.3f, 1e9f};
  for (int e = 50; e <= 70; e++) parts.push_back(std::ldexp(1.37f, e));
  parts.push_back(2.07e20f);  // 5.6 times the largest input the guard lets through
  int overflowed = 0;
  for (float a : parts)
    for (float b : parts)
      for (float sb : {1.0f, -1.0f}) {
        const float l = a, r = sb * b;
        const float m = quadrature::magnitude(l, r);
        if (l * l + r * r != inf) {
          ASSERT_EQ(bits_of(m), bits_of(quadrature::cheapsqrt(l * l + r * r))) << l << " " << r;
          continue;
        }
        overflowed++;
        const float ls = l * 0x1p-32f, rs = r * 0x1p-32f;  // exact: far from the bottom of the range
        ASSERT_EQ(bits_of(m), bits_of(quadrature::cheapsqrt(ls * ls + rs * rs) * 0x1p32f)) << l << " " << r;
        const double h = std::hypot((double)l, (double)r);
        EXPECT_TRUE(m <= h * (1 + 2e-7) && m >= h * (1 - 0.00176)) << l << " " << r << ": " << m;
      }
  EXPECT_GT(overflowed, 100);
  // Four lanes give the scalar's bits, overflowed lanes beside finite ones.
  for (size_t i = 0; i + 4 <= parts.size(); i++) {
    lanes4 l = {parts[i], parts[i + 1], parts[i + 2], parts[i + 3]};
    lanes4 r = {parts[parts.size() - 1 - i], -parts[i + 2], parts[i], -parts[parts.size() - 2 - i]};
    lanes4 m = quadrature::magnitude4(l, r);
    for (int t = 0; t < 4; t++) ASSERT_EQ(bits_of(m[t]), bits_of(quadrature::magnitude(l[t], r[t]))) << l[t] << " " << r[t];
  }
}

}  // namespace
