// levelwarp~'s gain table, decay, handlers, bypass states and block routine,
// without the host.

#include <gtest/gtest.h>

#include <math.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "dynamics/levelwarp.h"
#include "tests/lib/models/levelwarp_curve_model.h"
#include "tests/lib/models/levelwarp_model.h"

using brisolde::bits_of;
using brisolde::float_of;

namespace {

constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();
constexpr float sentinel = 12345.0f;

// The fields the handlers and the block routine use, as the object lays them out.
struct Warp : WarpModel {
  Warp() { s.x_decaycoef = warp::decay_coef(0.0f, 44100.0f); }
};

std::vector<float> test_input(int n, unsigned seed = 1) {
  std::vector<float> v(n);
  unsigned s = seed;
  for (int i = 0; i < n; i++) {
    s = s * 1664525u + 1013904223u;
    v[i] = ((float)(s >> 8) / 16777216.0f * 2.0f - 1.0f) * 0.9f;
  }
  return v;
}

std::vector<float> table_for(float amount, float dBpoint) {
  std::vector<float> t(warp::table_size, sentinel);
  warp::levelwarp_fill_table(t.data(), amount, dBpoint);
  return t;
}

float ulp_distance(float a, float b) {
  return std::fabs((float)((int64_t)bits_of(a) - (int64_t)bits_of(b)));
}

TEST(WarpTable, ExponentAcrossTheDbRange) {
  // Given to eight digits; two units in the last place at 1.x.
  struct {
    float dB;
    double p;
  } cases[] = {{-18, 1.2734990}, {-12, 1.4450593}, {-6, 2.0039198}};
  for (auto& c : cases) EXPECT_NEAR(warp::exponent(c.dB), c.p, 2.5e-7) << c.dB;
}

TEST(WarpTable, ReferenceEntriesAtFullAmount) {
  const auto t = table_for(1.0f, -12.0f);
  struct {
    int k;
    double gain;
  } cases[] = {{64, 0.53324}, {128, 0.70587}, {129, 0.70790}, {256, 0.85706}, {384, 0.84088}, {511, 0.70849}};
  for (auto& c : cases) EXPECT_NEAR(t[c.k], c.gain, 5e-6) << c.k;  // published to five decimals
  // Unity gain at the dB point (B = 0.25118864) lies between entries 128 and 129.
  EXPECT_LT(t[128], warp::scale);
  EXPECT_GT(t[129], warp::scale);
}

// Every entry bit for bit from the formula, evaluated in the test in the same
// order; the ends and the guard entry for every setting.
TEST(WarpTable, EntriesFollowTheFormulaBitForBit) {
  for (float a : {0.0f, 0.25f, 0.5f, 1.0f}) {
    for (float D : {-18.0f, -15.5f, -12.0f, -6.0f}) {
      SCOPED_TRACE(testing::Message() << "amount " << a << " dBpoint " << D);
      const auto t = table_for(a, D);
      const float B = expf(0.115129255f * D);
      const float p = logf(B) / logf(sinf(1.5707964f * B));
      for (int k = 1; k < 512; k++) {
        float e = (float)k * 0.001953125f;
        float y = powf(sinf(0.0030679617f * (float)k), p) * a + (1.0f - a) * e;
        float g = y * 0.70710677f;
        g = g / e;
        ASSERT_EQ(bits_of(t[k]), bits_of(g)) << k;
      }
      EXPECT_EQ(bits_of(t[512]), 0x3F3504F3u);
      EXPECT_EQ(bits_of(t[0]), bits_of(t[1]));
      EXPECT_EQ(t[513], sentinel);  // never written
    }
  }
}

TEST(WarpTable, AmountZeroIsFlat) {
  for (float D : {-18.0f, -12.0f, -6.0f}) {
    const auto t = table_for(0.0f, D);
    for (int k = 0; k <= 512; k++) ASSERT_LE(ulp_distance(t[k], warp::scale), 1.0f) << D << " " << k;
  }
}

// The curve y(e) = table * e / 0.7071 against its definition in double
// precision, and its shape: expansion below the dB point, compression above.
TEST(WarpTable, CurveShape) {
  for (float D : {-18.0f, -12.0f, -6.0f}) {
    const auto t = table_for(1.0f, D);
    const double B = std::pow(10.0, D / 20.0);
    const double p = std::log(B) / std::log(std::sin(M_PI / 2 * B));
    double last = 0;
    for (int k = 1; k <= 512; k++) {
      double e = k / 512.0;
      double y = t[k] * e / 0.70710677;
      double want = std::pow(std::sin(M_PI / 2 * e), p);
      EXPECT_NEAR(y, want, 2e-6) << D << " " << k;  // single-precision rounding of B, p, sin, pow
      EXPECT_GT(y, last) << D << " " << k;
      last = y;
      if (e < 0.97 * B) {
        EXPECT_LT(y, e) << D << " " << k;
      } else if (e > 1.03 * B && k < 512) {
        EXPECT_GT(y, e) << D << " " << k;
      }
    }
  }
}

TEST(WarpDecay, CoefficientsAt44100) {
  struct {
    float decay;
    float coef;
    double samples_to_1_over_e;
  } cases[] = {{0.0f, 0.99886686f, 882}, {0.5f, 0.99981105f, 5292}, {1.0f, 0.99989694f, 9702}};
  for (auto& c : cases) {
    float k = warp::decay_coef(c.decay, 44100.0f);
    EXPECT_EQ(bits_of(k), bits_of(c.coef)) << c.decay;
    EXPECT_NEAR(std::pow((double)k, c.samples_to_1_over_e), std::exp(-1.0), 1e-4) << c.decay;
  }
}

TEST(WarpHandlers, ClipStoredValues) {
  struct {
    float in, amount, dBpoint, decay;
  } cases[] = {
      {-0.5f, 0.0f, -6.0f, 0.0f},   {2.0f, 1.0f, -6.0f, 1.0f},  {0.3f, 0.3f, -6.0f, 0.3f},
      {-30.0f, 0.0f, -18.0f, 0.0f}, {0.0f, 0.0f, -6.0f, 0.0f},  {-9.5f, 0.0f, -9.5f, 0.0f},
      {5.0f, 1.0f, -6.0f, 1.0f},    {-inf, 0.0f, -18.0f, 0.0f}, {inf, 1.0f, -6.0f, 1.0f},
  };
  for (auto& c : cases) {
    Warp x;
    x.s.set_amount(c.in);
    x.s.set_dBpoint(c.in);
    x.set_decay(c.in, 44100.0f);
    EXPECT_EQ(x.s.x_amount, c.amount) << c.in;
    EXPECT_EQ(x.s.x_dBpoint, c.dBpoint) << c.in;
    EXPECT_EQ(x.s.x_decay, c.decay) << c.in;
    EXPECT_EQ(bits_of(x.s.x_decaycoef), bits_of(warp::decay_coef(c.decay, 44100.0f))) << c.in;
    const auto t = table_for(x.s.x_amount, x.s.x_dBpoint);
    for (int k = 0; k <= 512; k++) ASSERT_EQ(bits_of(x.s.x_table[k]), bits_of(t[k])) << c.in << " " << k;
  }
}

// A sentinel in the table shows whether a message rebuilt it.
TEST(WarpHandlers, RebuildOnlyOnAChange) {
  struct {
    const char* what;
    void (*set)(Warp*, float);
    float first, second;
    bool rebuilds;
  } cases[] = {
      {"amount repeated", [](Warp* x, float f) { x->s.set_amount(f); }, 0.5f, 0.5f, false},
      {"amount clipped to the same", [](Warp* x, float f) { x->s.set_amount(f); }, 1.0f, 7.0f, false},
      {"amount below clipped to 0", [](Warp* x, float f) { x->s.set_amount(f); }, 0.0f, -3.0f, false},
      {"amount changed", [](Warp* x, float f) { x->s.set_amount(f); }, 0.5f, 0.6f, true},
      {"amount NaN", [](Warp* x, float f) { x->s.set_amount(f); }, 0.5f, nan, false},
      {"dBpoint repeated", [](Warp* x, float f) { x->s.set_dBpoint(f); }, -9.0f, -9.0f, false},
      {"dBpoint clipped to the same", [](Warp* x, float f) { x->s.set_dBpoint(f); }, -18.0f, -40.0f, false},
      {"dBpoint above clipped to -6", [](Warp* x, float f) { x->s.set_dBpoint(f); }, -6.0f, 3.0f, false},
      {"dBpoint changed", [](Warp* x, float f) { x->s.set_dBpoint(f); }, -9.0f, -10.0f, true},
      {"dBpoint NaN", [](Warp* x, float f) { x->s.set_dBpoint(f); }, -9.0f, nan, false},
  };
  for (auto& c : cases) {
    Warp x;
    c.set(&x, c.first);
    const float amount = x.s.x_amount, dBpoint = x.s.x_dBpoint;
    x.s.x_table[300] = sentinel;
    c.set(&x, c.second);
    EXPECT_EQ(x.s.x_table[300] != sentinel, c.rebuilds) << c.what;
    if (!c.rebuilds) {
      EXPECT_EQ(bits_of(x.s.x_amount), bits_of(amount)) << c.what;
      EXPECT_EQ(bits_of(x.s.x_dBpoint), bits_of(dBpoint)) << c.what;
    }
  }
}

TEST(WarpHandlers, DecayRecomputedOnEveryMessageNaNIgnored) {
  Warp x;
  x.set_decay(0.5f, 44100.0f);
  x.s.x_decaycoef = sentinel;
  x.set_decay(0.5f, 48000.0f);  // the same value at a new rate
  EXPECT_EQ(bits_of(x.s.x_decaycoef), bits_of(warp::decay_coef(0.5f, 48000.0f)));
  x.set_decay(nan, 44100.0f);
  EXPECT_EQ(x.s.x_decay, 0.5f);
  EXPECT_EQ(bits_of(x.s.x_decaycoef), bits_of(warp::decay_coef(0.5f, 48000.0f)));
}

TEST(WarpBypass, Transitions) {
  struct {
    const char* what;
    int32_t state;
    float fade;
    int32_t block;
    float f;
    int32_t state_after;
    float fade_after;
    bool env_cleared;
    bool notice;
  } cases[] = {
      {"on while processing", 0, 0, 64, 1, 4, 0, true, false},
      {"0.5 counts as on", 0, 0, 64, 0.5f, 4, 0, true, false},
      {"NaN counts as on", 0, 0, 64, nan, 4, 0, true, false},
      {"-0 counts as off", 1, 0, 64, -0.0f, 3, 0, false, false},
      {"before the first dsp call", 0, 0, 0, 1, 4, 0, true, false},
      {"on while bypassed", 1, 0, 64, 1, 1, 0, false, false},
      {"off while bypassed", 1, 0, 64, 0, 3, 0, false, false},
      {"off while processing", 0, 0, 64, 0, 0, 0, false, false},
      {"on while fading to bypass", 4, 0.25f, 64, 1, 4, 0.25f, false, false},
      {"off while fading to processing", 3, 0.25f, 64, 0, 3, 0.25f, false, false},
      {"off reverses a fade to bypass", 4, 0.25f, 64, 0, 3, 0.75f, false, false},
      {"on reverses a fade to processing", 3, 0.03125f, 2048, 1, 4, 0.96875f, false, false},
      {"off cancels a fade to bypass not yet run", 4, 0, 64, 0, 0, 0, false, false},
      {"on cancels a fade to processing not yet run", 3, 0, 64, 1, 1, 0, false, false},
      {"on at block 4096", 0, 0, 4096, 1, 1, 0, false, true},
      {"on at block 4096 while bypassed", 1, 0, 4096, 1, 1, 0, false, true},
      {"off at block 4096", 1, 0, 4096, 0, 0, 0, false, true},
      {"on at block 4096 during a fade", 3, 0.5f, 4096, 1, 1, 0, false, true},
  };
  for (auto& c : cases) {
    Warp x;
    x.s.x_bypass = c.state;
    x.s.x_fade = c.fade;
    x.s.x_blocksize = c.block;
    x.ch.x_env = 0.375f;
    bool notice = x.bypass(c.f);
    EXPECT_EQ(x.s.x_bypass, c.state_after) << c.what;
    EXPECT_EQ(bits_of(x.s.x_fade), bits_of(c.fade_after)) << c.what;
    EXPECT_EQ(x.ch.x_env, c.env_cleared ? 0.0f : 0.375f) << c.what;
    EXPECT_EQ(notice, c.notice) << c.what;
  }
}

// The processing path of one sample, composed from the network and the
// square root, against the kernel's.
TEST(WarpBlock, ProcessingMatchesTheNetworkComposition) {
  Warp x;
  x.s.set_amount(1.0f);
  const auto in = test_input(4096);
  std::vector<float> out(in.size(), nan);
  Warp ref = x;
  float env = 0;
  for (int b = 0; b < 64; b++) x.block(&in[64 * b], &out[64 * b], 64);
  for (size_t i = 0; i < in.size(); i++) {
    quadrature::outputs o = quadrature::cfilters_step(ref.ch.x_cf, (int)(i & 1), in[i]);
    float m = quadrature::cheapsqrt(o.left * o.left + o.right * o.right);
    env = env * ref.s.x_decaycoef;
    if (m > env) env = m;
    float g;
    if (env > 1.0f) {
      g = 0.70710677f / env;
    } else {
      float f = env * 512.0f;
      int j = (int)f;
      g = ref.s.x_table[j] + (f - (float)j) * (ref.s.x_table[j + 1] - ref.s.x_table[j]);
    }
    float want = quadrature::cfilters_flush((o.right + o.left) * g);
    ASSERT_EQ(bits_of(out[i]), bits_of(want)) << i;
  }
  EXPECT_EQ(bits_of(x.ch.x_env), bits_of(env));
}

TEST(WarpBlock, GainAtTheEndsOfTheTable) {
  Warp x;
  x.s.set_amount(1.0f);
  EXPECT_EQ(bits_of(warp::gain(x.s.x_table, 1.0f)), 0x3F3504F3u);  // entry 513 enters with weight 0
  EXPECT_EQ(bits_of(warp::gain(x.s.x_table, 0.0f)), bits_of(x.s.x_table[1]));
  EXPECT_EQ(bits_of(warp::gain(x.s.x_table, 2.0f)), bits_of(0.70710677f / 2.0f));
  // Halfway between entries 128 and 129.
  float mid = x.s.x_table[128] + 0.5f * (x.s.x_table[129] - x.s.x_table[128]);
  EXPECT_EQ(bits_of(warp::gain(x.s.x_table, 257.0f / 1024.0f)), bits_of(mid));
}

// Block size 1 in every state, and the bypassed state (or any value other
// than 0, 3 and 4) at any size: an exact copy that changes no state.
TEST(WarpBlock, CopiesTouchNothing) {
  struct {
    int32_t state;
    int n;
  } cases[] = {{0, 1}, {1, 1}, {3, 1}, {4, 1}, {1, 64}, {2, 64}, {7, 2}};
  for (auto& c : cases) {
    Warp x;
    const auto warm = test_input(64, 9);
    std::vector<float> scratch(64);
    x.block(warm.data(), scratch.data(), 64);  // some network and envelope state to keep
    x.s.x_bypass = c.state;
    x.s.x_fade = c.state >= 3 ? 0.5f : 0.0f;
    const Warp before = x;
    auto in = test_input(c.n, 10);
    in[0] = nan;
    if (c.n > 1) in[1] = -inf;
    std::vector<float> out(c.n, 0.0f);
    x.block(in.data(), out.data(), c.n);
    EXPECT_EQ(std::memcmp(out.data(), in.data(), sizeof(float) * c.n), 0) << c.state << " " << c.n;
    EXPECT_EQ(std::memcmp(&before, &x, sizeof x), 0) << c.state << " " << c.n;
  }
}

// Blocks of every size, one after the other, against one-sample steps whose
// state sets alternate over the whole stream: an odd block hands the other
// set to the next block's first sample. A block of one sample is a copy and
// leaves the alternation where it was.
TEST(WarpBlock, EveryBlockSizeGivesTheOneSampleStream) {
  std::vector<int> sizes;
  for (int n = 2; n <= 17; n++) sizes.push_back(n);
  for (int n : {1, 3, 100, 1, 1000, 5, 4095, 64, 7}) sizes.push_back(n);
  long total = 0;
  for (int n : sizes) total += n;
  const auto in = test_input((int)total, 4);
  Warp x;
  x.s.set_amount(0.7f);
  Warp ref = x;
  float env = ref.ch.x_env;
  long t = 0, count = 0;
  for (int n : sizes) {
    std::vector<float> out(n, nan);
    x.block(&in[t], out.data(), n);
    for (int i = 0; i < n; i++) {
      float want = n == 1 ? in[t] : warp::process(ref.ch.x_cf, (int)((count + i) & 1), in[t + i], env, ref.s.x_decaycoef, ref.s.x_table);
      ASSERT_EQ(bits_of(out[i]), bits_of(want)) << "block of " << n << " at " << t << ", sample " << i;
    }
    if (n > 1) count += n;
    t += n;
  }
  EXPECT_EQ(bits_of(x.ch.x_env), bits_of(env));
  EXPECT_EQ(std::memcmp(&x.ch.x_cf, &ref.ch.x_cf, sizeof x.ch.x_cf), 0);
}

// An object's channels on every lane form (eight at a time with AVX2, or
// with AVX-512 the network's two chains side by side; four; one by one) give each channel run_channel's bits, envelope and network
// states, and the shared state what a one-channel object's block leaves:
// every channel count from 1 to 17, blocks of every length up to 19 and
// longer ones (the index moving at odd ones), in every bypass state and
// through crossfades that end inside a block, the outputs written over the
// inputs in one round, and one channel fed NaNs, infinities, huge values and
// denormals, which must change no other channel's bits.
using brisolde::cpu::lanes;

struct Channels {
  int count;
  lanes form;  // the widest lanes the block may take
};

const char* form_name(lanes l) { return l == lanes::sixteen ? "sixteen" : l == lanes::eight ? "eight" : "four"; }

class WarpChannels : public testing::TestWithParam<Channels> {};

TEST_P(WarpChannels, EachChannelAsOne) {
  const int nch = GetParam().count;
  const lanes form = GetParam().form;
  if (form == lanes::eight && !brisolde::cpu::wide()) GTEST_SKIP() << "no AVX2 here";
#ifndef BRISOLDE_WIDER
  if (form == lanes::sixteen) GTEST_SKIP() << "no sixteen-lane form in this build (x86-64 only)";
#endif
  if (form == lanes::sixteen && !brisolde::cpu::wider()) GTEST_SKIP() << "no AVX-512 here";
  Warp x;
  x.s.set_amount(0.7f);
  x.set_decay(0.1f, 44100.0f);
  Warp ref = x;
  std::vector<warp::channel> ch(nch), rch(nch);
  for (int p = 0; p < nch; p++) ch[p].clear(), rch[p].clear();
  std::vector<int> sizes;
  for (int n = 1; n <= 19; n++) sizes.push_back(n);
  for (int n : {64, 37, 1000, 2, 130, 9}) sizes.push_back(n);
  // (state, fade) at each block's start, in turn; the fades end within the
  // first round's block of 64 and the second round's of 1000.
  const struct {
    int32_t bypass;
    float fade;
  } states[] = {{0, 0}, {4, 0.25f}, {3, 0.0f}, {1, 0}, {3, 0.96875f}, {4, 0.984375f}, {0, 0}};
  const float odd[] = {nan, inf, -inf, 3.6e19f, 1e-40f, 2e19f, -3e30f};
  const int hostile = nch / 2;
  unsigned seed = 3;
  int k = 0;
  for (int round = 0; round < 2; round++)
    for (int n : sizes) {
      const auto& st = states[k++ % 7];
      x.s.x_bypass = ref.s.x_bypass = st.bypass;
      x.s.x_fade = ref.s.x_fade = st.fade;
      SCOPED_TRACE(testing::Message() << nch << " channels on " << form_name(form) << " lanes, block of " << n
                                      << ", state " << st.bypass << " fade " << st.fade << ", round " << round);
      std::vector<float> in((size_t)nch * n), out(in.size(), sentinel), want(in.size(), sentinel);
      for (int p = 0; p < nch; p++) {
        auto v = test_input(n, seed++);
        std::copy(v.begin(), v.end(), in.begin() + (std::ptrdiff_t)p * n);
      }
      for (int i = 1; i < n; i += 3) in[(size_t)hostile * n + i] = odd[(i / 3) % 7];
      float b = ref.s.x_fade;
      for (int p = 0; p < nch; p++) {
        const size_t at = (size_t)p * n;
        b = warp::run_channel(ref.s, rch[p], in.data() + at, want.data() + at, n);
      }
      warp::advance(ref.s, b, n);
      float* o = round == 1 ? in.data() : out.data();  // round 1: over the input
      warp::run_channels(x.s, ch.data(), nch, in.data(), o, n, form);
      for (int p = 0; p < nch; p++) {
        for (int i = 0; i < n; i++) {
          const size_t at = (size_t)p * n + i;
          ASSERT_EQ(bits_of(o[at]), bits_of(want[at])) << "channel " << p << ", sample " << i;
        }
        ASSERT_EQ(std::memcmp(&ch[p], &rch[p], sizeof(warp::channel)), 0) << "channel " << p;
      }
      ASSERT_EQ(std::memcmp(&x.s, &ref.s, sizeof x.s), 0) << "the shared state";
    }
}

void PrintTo(const Channels& b, std::ostream* os) { *os << b.count << " channels, " << form_name(b.form) << " lanes"; }

// Every form, whatever this processor has: those it lacks are skipped.
std::vector<Channels> channel_forms() {
  std::vector<Channels> v;
  for (int c = 1; c <= 17; c++)
    for (lanes l : {lanes::four, lanes::eight, lanes::sixteen}) v.push_back({c, l});
  return v;
}

INSTANTIATE_TEST_SUITE_P(Forms, WarpChannels, testing::ValuesIn(channel_forms()),
                         [](const testing::TestParamInfo<Channels>& i) {
                           return std::to_string(i.param.count) + "_channels_" + form_name(i.param.form);
                         });

// Input peaks from about 2.3e18 up to the guard's limit (2^65) overflow the
// sum of squares; the limiter holds them at full scale all the same, and
// does not silence them.
TEST(WarpBlock, LimitsInputsNearTheGuardsLimit) {
  for (double amp : {2.3e18, 2e19, 3.6e19}) {
    for (float amount : {0.0f, 1.0f}) {
      Warp x;
      x.s.set_amount(amount);
      std::vector<float> in(8192), out(8192);
      for (size_t i = 0; i < in.size(); i++) in[i] = (float)(amp * std::sin(2 * M_PI * 440.0 * (double)i / 44100.0));
      for (size_t t = 0; t < in.size(); t += 64) x.block(&in[t], &out[t], 64);
      float peak = 0;
      for (size_t i = 0; i < out.size(); i++) {
        ASSERT_TRUE(std::fabs(out[i]) <= 1.002f) << amp << " amount " << amount << ", sample " << i << ": " << out[i];
        if (i >= 4096) peak = std::max(peak, std::fabs(out[i]));
      }
      EXPECT_GT(peak, 0.95f) << amp << " amount " << amount;
    }
  }
}

// The mix of every crossfade sample, from a processing twin that runs the
// same network and envelope.
void expect_mix(const Warp& start, bool to_bypass, const std::vector<float>& in, int n,
                int blocks, float b0, std::vector<float>* end_weights = nullptr) {
  Warp x = start, twin = start;
  twin.s.x_bypass = 0;
  float b = b0;
  long count = start.s.x_index;  // its parity names each sample's state set
  for (int blk = 0; blk < blocks; blk++) {
    std::vector<float> out(n), wet(n);
    const float* src = &in[(size_t)blk * n];
    x.block(src, out.data(), n);
    float env = twin.ch.x_env;
    for (int i = 0; i < n; i++, count++)
      wet[i] = warp::process(twin.ch.x_cf, (int)(count & 1), src[i], env, twin.s.x_decaycoef, twin.s.x_table);
    twin.ch.x_env = env;
    for (int i = 0; i < n; i++) {
      float c = 1.0f - b;
      float want = to_bypass ? (wet[i] * c) + (src[i] * b) : (wet[i] * b) + (src[i] * c);
      ASSERT_EQ(bits_of(out[i]), bits_of(want)) << "block " << blk << " sample " << i;
      b = std::min(1.0f, b + 1.0f / 2048);
    }
  }
  if (end_weights) end_weights->push_back(b);
}

TEST(WarpBlock, CrossfadeOver32BlocksOf64) {
  const auto in = test_input(64 * 40, 5);
  for (bool to_bypass : {true, false}) {
    Warp x;
    x.s.set_amount(1.0f);
    x.s.x_blocksize = 64;
    if (!to_bypass) x.s.x_bypass = 1;
    x.bypass(to_bypass ? 1.0f : 0.0f);
    expect_mix(x, to_bypass, in, 64, 32, 0.0f);
    for (int blk = 0; blk < 32; blk++) {
      std::vector<float> out(64);
      x.block(&in[64 * blk], out.data(), 64);
      if (blk < 31) {
        EXPECT_EQ(x.s.x_bypass, to_bypass ? 4 : 3) << blk;
        EXPECT_EQ(bits_of(x.s.x_fade), bits_of((blk + 1) * 64 / 2048.0f)) << blk;
      }
    }
    EXPECT_EQ(x.s.x_bypass, to_bypass ? 1 : 0);
    EXPECT_EQ(bits_of(x.s.x_fade), 0u);
    if (to_bypass) {
      // Bypassed: a bit-exact copy, the network and the envelope frozen.
      Warp before = x;
      std::vector<float> out(64);
      x.block(&in[64 * 33], out.data(), 64);
      EXPECT_EQ(std::memcmp(out.data(), &in[64 * 33], 64 * sizeof(float)), 0);
      EXPECT_EQ(std::memcmp(&before, &x, sizeof x), 0);
    }
  }
}

// At an odd block size the fade runs on over block boundaries with the state
// sets still alternating sample by sample, and ends in the block where it
// reaches its end.
TEST(WarpBlock, CrossfadeAtAnOddBlockSize) {
  const int n = 5, blocks = 412;  // 2060 samples: the fade's 2048 and a little more
  const auto in = test_input(n * blocks, 12);
  for (bool to_bypass : {true, false}) {
    Warp x;
    x.s.set_amount(1.0f);
    x.s.x_blocksize = n;
    if (!to_bypass) x.s.x_bypass = 1;
    x.bypass(to_bypass ? 1.0f : 0.0f);
    expect_mix(x, to_bypass, in, n, blocks, 0.0f);
    for (int blk = 0; blk < blocks; blk++) {
      std::vector<float> out(n);
      x.block(&in[(size_t)n * blk], out.data(), n);
      if (blk < 409) {
        EXPECT_EQ(x.s.x_bypass, to_bypass ? 4 : 3) << blk;  // 410 blocks reach 2047/2048
      }
    }
    EXPECT_EQ(x.s.x_bypass, to_bypass ? 1 : 0);
    EXPECT_EQ(bits_of(x.s.x_fade), 0u);
  }
}

// A block larger than what is left of a fade: the incoming weight stops at 1,
// the rest of the block is purely the incoming signal, and the fade ends.
TEST(WarpBlock, WeightsStopAtOneInALargeBlock) {
  const auto in = test_input(4096, 6);
  for (bool to_bypass : {true, false}) {
    Warp x;
    x.s.set_amount(0.5f);
    x.s.x_bypass = to_bypass ? 4 : 3;
    x.s.x_fade = 0.5f;
    expect_mix(x, to_bypass, in, 4096, 1, 0.5f);  // samples 1024 on: weight 1
    Warp twin = x;
    twin.s.x_bypass = 0;
    std::vector<float> wet(4096), out(4096);
    twin.block(in.data(), wet.data(), 4096);
    x.block(in.data(), out.data(), 4096);
    for (int i = 1024; i < 4096; i++)
      ASSERT_EQ(bits_of(out[i]), bits_of(to_bypass ? in[i] : wet[i])) << to_bypass << " " << i;
    EXPECT_EQ(x.s.x_bypass, to_bypass ? 1 : 0);
    EXPECT_EQ(bits_of(x.s.x_fade), 0u);
  }
}

// Reversed halfway: the weights turn round from where they were, no jump.
TEST(WarpBlock, ReversalContinuesFromTheCurrentMix) {
  const auto in = test_input(64 * 20, 8);
  Warp x;
  x.s.set_amount(1.0f);
  x.s.x_blocksize = 64;
  x.bypass(1.0f);
  std::vector<float> out(64);
  for (int blk = 0; blk < 10; blk++) x.block(&in[64 * blk], out.data(), 64);
  ASSERT_EQ(bits_of(x.s.x_fade), bits_of(640 / 2048.0f));
  x.bypass(0.0f);
  EXPECT_EQ(x.s.x_bypass, 3);
  // The dry weight was 639/2048 on the last sample; the wet weight now starts
  // at 1408/2048, a dry weight of 640/2048, and keeps rising.
  EXPECT_EQ(bits_of(x.s.x_fade), bits_of(1408 / 2048.0f));
  std::vector<float> rest(in.begin() + 640, in.end());
  expect_mix(x, false, rest, 64, 10, 1408 / 2048.0f);
}

// The model that the bit-exactness run computes on each platform writes the
// curve, the decay and the handlers out for itself: after the same messages
// it must hold the object's state, bit for bit, on this platform.
TEST(WarpPlatformModel, HoldsTheObjectsStateAfterEveryMessage) {
  struct {
    const char* sel;
    float f;
  } msgs[] = {{"amount", 0.8f},   {"dBpoint", -14.0f}, {"decay", 0.3f},   {"amount", 7.0f},  {"dBpoint", -40.0f},
              {"decay", nan},     {"amount", nan},     {"dBpoint", 3.0f}, {"decay", -2.0f},  {"amount", 0.0f},
              {"dBpoint", -9.5f}, {"amount", 0.25f},   {"decay", 1.0f},   {"dBpoint", -18.0f}};
  for (float sr : {44100.0f, 48000.0f}) {
    Warp x;
    x.s.x_decaycoef = warp::decay_coef(0.0f, sr);
    model::Levelwarp m(64, sr);
    auto same = [&](const char* after) {
      SCOPED_TRACE(testing::Message() << "after " << after << " at " << sr);
      EXPECT_EQ(bits_of(m.s.x_amount), bits_of(x.s.x_amount));
      EXPECT_EQ(bits_of(m.s.x_dBpoint), bits_of(x.s.x_dBpoint));
      EXPECT_EQ(bits_of(m.s.x_decay), bits_of(x.s.x_decay));
      EXPECT_EQ(bits_of(m.s.x_decaycoef), bits_of(x.s.x_decaycoef));
      for (int k = 0; k <= 512; k++) ASSERT_EQ(bits_of(m.s.x_table[k]), bits_of(x.s.x_table[k])) << k;
    };
    same("creation");
    for (auto& g : msgs) {
      std::string sel = g.sel;
      if (sel == "amount") {
        x.s.set_amount(g.f);
        m.amount(g.f);
      } else if (sel == "dBpoint") {
        x.s.set_dBpoint(g.f);
        m.dBpoint(g.f);
      } else {
        x.set_decay(g.f, sr);
        m.decay(g.f);
      }
      same(g.sel);
    }
  }
}

}  // namespace
