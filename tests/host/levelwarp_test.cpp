// levelwarp~ inside the host.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "dynamics/levelwarp.h"
#include "tests/lib/models/levelwarp_model.h"
#include "harness.h"

using namespace bt;

namespace {

constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();
const std::string banner = "[levelwarp~] version 1.0, written by Brisolde";
const std::string block1_text = "[levelwarp~]: block size 1 not supported";
const std::string bypass_text = "[levelwarp~] bypass: no smooth crossfade for blocksize > 2048";

// The object's state as the kernel sees it, for the expected output.
using Warp = WarpModel;

struct Msg {
  long t;
  std::string sel;  // amount, dBpoint, decay, bypass
  float f;
};

// Messages reach the object before the block that contains their time
// (before the 64-sample tick for smaller blocks).
std::vector<float> expected(const std::vector<float>& in, int block, const std::vector<Msg>& msgs,
                            float sr = 44100) {
  HostFloatMode mode;
  Warp x;
  x.s.x_blocksize = block;
  x.s.x_decaycoef = warp::decay_coef(x.s.x_decay, sr);
  std::vector<float> out(in.size());
  if (in.size() % block) ADD_FAILURE() << "the model runs whole blocks only";
  const long tick = std::max(block, 64);
  size_t next = 0;
  for (long t = 0; t + block <= (long)in.size(); t += block) {
    while (next < msgs.size() && msgs[next].t < (t / tick + 1) * tick && t % tick == 0) {
      const Msg& m = msgs[next++];
      if (m.sel == "amount") x.s.set_amount(m.f);
      if (m.sel == "dBpoint") x.s.set_dBpoint(m.f);
      if (m.sel == "decay") x.set_decay(m.f, sr);
      if (m.sel == "bypass") x.bypass(m.f);
    }
    x.block(&in[t], &out[t], block);
  }
  return out;
}

Case levelwarp(const std::vector<float>& in, int block, const std::vector<Msg>& msgs) {
  Case c;
  c.object = "levelwarp~";
  c.in = {in};
  c.block = block;
  for (auto& m : msgs) c.msgs.push_back({m.t, 0, m.sel + " " + std::to_string(m.f)});
  return c;
}

std::vector<float> test_signal() {
  // Soft and loud noise, a sine above full scale, silence, a quiet sine.
  auto v = noise(3000, 11, 0.05f);
  v = concat(v, noise(3000, 12, 0.9f));
  v = concat(v, sine(3000, 440.0, 44100.0, 1.8));
  v = concat(v, constant(2000, 0.0f));
  v = concat(v, sine(5384, 1000.0, 44100.0, 0.2));
  return v;  // 16384 samples, whole blocks of every size
}

// The sample from which the output equals the input for good.
long copy_from(const std::vector<float>& out, const std::vector<float>& in) {
  long k = (long)out.size();
  while (k > 0 && bits(out[k - 1]) == bits(in[k - 1])) k--;
  return k;
}

double peak(const std::vector<float>& v, long from) {
  double p = 0;
  for (long i = from; i < (long)v.size(); i++) p = std::max(p, (double)std::fabs(v[i]));
  return p;
}

TEST(Levelwarp, BannerOnce) {
  Result r = run_object(levelwarp(constant(64, 0), 64, {}));
  ASSERT_TRUE(r.ok) << r.console_text();
  auto lines = r.lines_with("[levelwarp~]");
  ASSERT_EQ(lines.size(), 1u) << r.console_text();
  EXPECT_EQ(lines[0], banner);
}

// Bit for bit against the kernel driven the same way: the settings reach the
// object through inlets 2 to 4 (amount, dBpoint, decay) and as messages, at
// every block size, with separate and shared vectors, at two sample rates.
TEST(Levelwarp, MatchesTheKernelAtEveryBlockSize) {
  const auto in = test_signal();
  struct {
    int block;
    bool separate;
    double sr;
  } cases[] = {{2, true, 44100}, {64, true, 44100}, {64, false, 44100}, {64, true, 48000}, {4096, false, 44100}};
  const std::vector<Msg> msgs = {{0, "amount", 1.0f}, {0, "dBpoint", -9.0f}, {0, "decay", 0.3f},
                                 {8192, "amount", 0.4f}, {8192, "dBpoint", -15.0f}, {8192, "decay", 1.0f}};
  for (auto& k : cases) {
    SCOPED_TRACE(testing::Message() << "block " << k.block << (k.separate ? " separate" : " shared") << " sr " << k.sr);
    Case c;
    c.object = "levelwarp~";
    c.in = {in};
    c.block = k.block;
    c.separate = k.separate;
    c.sr = k.sr;
    c.msgs = {{0, 1, "1"}, {0, 2, "-9"}, {0, 3, "0.3"},
              {8192, 0, "amount 0.4"}, {8192, 0, "dBpoint -15"}, {8192, 0, "decay 1"}};
    Result r = run_object(c);
    ASSERT_TRUE(r.ok) << r.console_text();
    EXPECT_TRUE(r.lines_with("error").empty()) << r.console_text();
    EXPECT_EQ(first_difference(r.rec[0], expected(in, k.block, msgs, (float)k.sr)), -1);
  }
}

// A subpatch without inlet~ or outlet~ runs at any block size: each gives
// the stream of one-sample steps whose state sets alternate over the whole
// run, the odd block's last sample included.
TEST(Levelwarp, EveryBlockSizeAboveOneGivesTheSampleStream) {
  const auto in = test_signal();
  std::vector<float> want(in.size());
  {
    HostFloatMode mode;
    Warp x;
    x.s.set_amount(1.0f);
    x.s.set_dBpoint(-9.0f);
    x.set_decay(0.3f, 44100.0f);
    for (size_t i = 0; i < in.size(); i++)
      want[i] = warp::process(x.ch.x_cf, (int)(i & 1), in[i], x.ch.x_env, x.s.x_decaycoef, x.s.x_table);
  }
  for (int block : {3, 5, 7, 9, 12, 13, 17, 100, 1000}) {
    for (bool separate : {true, false}) {
      SCOPED_TRACE(testing::Message() << "block " << block << (separate ? " separate" : " shared"));
      Case c;
      c.object = "levelwarp~";
      c.in = {in};
      c.block = block;
      c.separate = separate;
      c.msgs = {{0, 1, "1"}, {0, 2, "-9"}, {0, 3, "0.3"}};
      Result r = run_object(c);
      ASSERT_TRUE(r.ok) << r.console_text();
      EXPECT_EQ(first_difference(r.rec[0], want), -1);
    }
  }
}

// Between about 2.3e18 and 2^65 the network's outputs overflow the sum of
// squares; the limiter holds such a signal at full scale all the same (it
// once came out of a 2e19 sine at 7e10) and does not silence it.
TEST(Levelwarp, LimitsUpToTheGuardsLimit) {
  for (double amp : {2.3e18, 2e19, 3.6e19}) {
    for (float amount : {0.0f, 1.0f}) {
      SCOPED_TRACE(testing::Message() << "amplitude " << amp << " amount " << amount);
      const auto in = sine(16384, 440.0, 44100.0, amp);
      const std::vector<Msg> msgs = {{0, "amount", amount}};
      Result r = run_object(levelwarp(in, 64, msgs));
      ASSERT_TRUE(r.ok) << r.console_text();
      EXPECT_EQ(first_difference(r.rec[0], expected(in, 64, msgs)), -1);
      EXPECT_LE(peak(r.rec[0], 0), 1.002);
      EXPECT_GE(peak(r.rec[0], 8192), 0.95);
    }
  }
}

// Every binade from the smallest denormal to the largest float, both signs,
// rising: whatever the amount and dB point, the output stays finite and at
// most full scale (plus the fast square root's 0.18%).
TEST(Levelwarp, EveryBinadeBothSignsStaysWithinFullScale) {
  const auto in = binades();
  for (auto [amount, dB] : {std::pair{0.0f, -12.0f}, std::pair{1.0f, -6.0f}, std::pair{1.0f, -18.0f}}) {
    SCOPED_TRACE(testing::Message() << "amount " << amount << " dBpoint " << dB);
    Result r = run_object(levelwarp(in, 64, {{0, "amount", amount}, {0, "dBpoint", dB}}));
    ASSERT_TRUE(r.ok) << r.console_text();
    ASSERT_EQ(r.rec[0].size(), in.size());
    for (size_t i = 0; i < in.size(); i++)
      ASSERT_TRUE(std::fabs(r.rec[0][i]) <= 1.002f) << "sample " << i << " (input " << in[i] << "): " << r.rec[0][i];
  }
}

// In a resampled subpatch the envelope's decay follows the subpatch's own
// rate (as the host's filters do): 4x oversampled, it falls as many
// milliseconds as at the host's rate. A decay set while audio runs takes that
// rate too.
TEST(Levelwarp, DecayFollowsTheRateOfAResampledSubpatch) {
  const auto in = test_signal();
  const std::vector<Msg> msgs = {{0, "amount", 1.0f}, {0, "decay", 0.2f}, {8192, "decay", 0.9f}};
  for (auto& run : resampled_rates()) {
    SCOPED_TRACE(run.name());
    Case c = levelwarp(in, 64, msgs);
    c.sr = run.sr;
    c.resample = run.resample;
    Result r = run_object(c);
    ASSERT_TRUE(r.ok) << r.console_text();
    EXPECT_EQ(first_difference(r.rec[0], expected(in, 64, msgs, run.rate)), -1);
  }
}

TEST(Levelwarp, SilenceGivesExactZeros) {
  for (float amount : {0.0f, 1.0f}) {
    Result r = run_object(levelwarp(constant(8192, 0.0f), 64, {{0, "amount", amount}}));
    ASSERT_TRUE(r.ok) << r.console_text();
    for (size_t i = 0; i < r.rec[0].size(); i++) ASSERT_EQ(bits(r.rec[0][i]), 0u) << amount << " " << i;
  }
}

// Steady 1 kHz sines after the network and the envelope have settled.
TEST(Levelwarp, SteadySineLevels) {
  struct {
    float amount, amp;
    double out, tol;
  } cases[] = {
      {0, 0.5f, 0.5, 0.005},       // flat below full scale
      {0, 2.0f, 1.0, 0.004},       // limited to full scale
      {1, 2.0f, 1.0, 0.004},
      {1, 0.2512f, 0.2512, 0.003},  // unity gain at the dB point
      {1, 0.1f, 0.0685, 0.002},     // pushed down
      {1, 0.5f, 0.606, 0.006},      // pushed up
  };
  for (auto& c : cases) {
    Result r = run_object(levelwarp(sine(44100, 1000.0, 44100.0, c.amp), 64, {{0, "amount", c.amount}}));
    ASSERT_TRUE(r.ok) << r.console_text();
    double p = peak(r.rec[0], 22050);
    // The fast square root reads up to 0.18% low and the peak hold ripples,
    // so the limited level may lie a little above 1.
    EXPECT_NEAR(p, c.out, c.tol) << c.amount << " " << c.amp;
  }
}

// The settings clip into their ranges: the clipped value sounds exactly like
// the bound.
TEST(Levelwarp, SettingsClip) {
  const auto in = test_signal();
  struct {
    std::string a, b;
  } cases[] = {
      {"amount 2", "amount 1"},     {"amount -0.5", "amount 0"}, {"dBpoint -30", "dBpoint -18"},
      {"dBpoint 0", "dBpoint -6"},  {"decay 5", "decay 1"},      {"decay -1", "decay 0"},
  };
  for (auto& c : cases) {
    Result r[2];
    for (int k = 0; k < 2; k++) {
      Case lw = levelwarp(in, 64, {});
      lw.msgs = {{0, 0, "amount 1"}, {0, 0, "decay 0.5"}, {0, 0, "dBpoint -12"}, {4096, 0, k ? c.b : c.a}};
      r[k] = run_object(lw);
      ASSERT_TRUE(r[k].ok) << r[k].console_text();
    }
    EXPECT_EQ(first_difference(r[0].rec[0], r[1].rec[0]), -1) << c.a;
  }
}

// A NaN setting (made by [expr]) changes nothing.
TEST(Levelwarp, NaNSettingsIgnored) {
  const auto in = test_signal();
  const std::vector<Msg> msgs = {{0, "amount", 0.5f}, {0, "dBpoint", -9.0f}, {0, "decay", 0.5f}};
  const auto want = expected(in, 64, msgs);
  for (int inlet : {1, 2, 3}) {
    Patch p;
    p.samples = (long)in.size();
    int pl = p.play(in);
    int lw = p.obj("levelwarp~");
    int ex = p.obj("expr sqrt(-1)");
    p.connect(pl, 0, lw, 0);
    p.connect(ex, 0, lw, inlet);
    p.record(lw);
    for (auto& m : msgs) p.at(m.t, lw, 0, m.sel + " " + std::to_string(m.f));
    p.at(4096, ex, 0, "bang");
    Result r = p.run();
    ASSERT_TRUE(r.ok) << r.console_text();
    EXPECT_EQ(first_difference(r.rec[0], want), -1) << "inlet " << inlet;
  }
}

// Bypass at block 64: 32 blocks of crossfade, then the input bit for bit;
// back again: 32 blocks, then processing from where the network stopped.
TEST(Levelwarp, BypassCrossfadesOver32Blocks) {
  const auto in = concat(noise(16384, 21, 0.6f), sine(16384, 300.0, 44100.0, 0.3));
  const std::vector<Msg> msgs = {{0, "amount", 1.0f}, {4096, "bypass", 1.0f}, {16384, "bypass", 0.0f}};
  Case c = levelwarp(in, 64, msgs);
  c.separate = false;  // the fades read each input sample before writing its output
  Result shared = run_object(c);
  ASSERT_TRUE(shared.ok) << shared.console_text();
  EXPECT_EQ(first_difference(shared.rec[0], expected(in, 64, msgs)), -1);
  Result r = run_object(levelwarp(in, 64, msgs));
  ASSERT_TRUE(r.ok) << r.console_text();
  const auto& out = r.rec[0];
  EXPECT_EQ(first_difference(out, expected(in, 64, msgs)), -1);
  // The input passes untouched from the end of the fade up to the return.
  std::vector<float> head(out.begin(), out.begin() + 16384), in_head(in.begin(), in.begin() + 16384);
  EXPECT_EQ(copy_from(head, in_head), 4096 + 2048);
  // Processed again after the fade back: the output differs from the input
  // right up to the end, and the fade back starts at the message.
  EXPECT_NE(bits(out.back()), bits(in.back()));
  EXPECT_EQ(bits(out[16383]), bits(in[16383]));
  EXPECT_NE(bits(out[16385]), bits(in[16385]));
  EXPECT_TRUE(r.lines_with(bypass_text).empty());
}

// Repeated requests, a reversal halfway through and a cancelled request.
TEST(Levelwarp, BypassRequestsDuringAFade) {
  const auto in = noise(16384, 22, 0.7f);
  struct {
    const char* what;
    std::vector<Msg> msgs;
    long copy_from;  // -1: never a pure copy at the end
  } cases[] = {
      {"repeated", {{0, "amount", 1}, {4096, "bypass", 1}, {4096 + 640, "bypass", 1}}, 4096 + 2048},
      {"reversed", {{0, "amount", 1}, {4096, "bypass", 1}, {4096 + 640, "bypass", 0}}, -1},
      // Back to processing from 1408/2048, turned again at 1728/2048: 1728 samples to go.
      {"reversed twice", {{0, "amount", 1}, {4096, "bypass", 1}, {4096 + 640, "bypass", 0}, {4096 + 960, "bypass", 1}},
       4096 + 960 + 1728},
      {"cancelled", {{0, "amount", 1}, {4096, "bypass", 1}, {4096, "bypass", 0}}, -1},
      {"off while processing", {{0, "amount", 1}, {4096, "bypass", 0}}, -1},
  };
  for (auto& c : cases) {
    Result r = run_object(levelwarp(in, 64, c.msgs));
    ASSERT_TRUE(r.ok) << r.console_text();
    EXPECT_EQ(first_difference(r.rec[0], expected(in, 64, c.msgs)), -1) << c.what;
    long k = copy_from(r.rec[0], in);
    if (c.copy_from >= 0) {
      EXPECT_EQ(k, c.copy_from) << c.what;
    } else {
      EXPECT_EQ(k, (long)in.size()) << c.what;
    }
  }
}

TEST(Levelwarp, BlockSizeOnePassesThrough) {
  const auto in = concat(noise(4096, 23, 0.8f), constant(64, nan));
  Case c = levelwarp(in, 1, {{0, "amount", 1.0f}, {1024, "bypass", 1.0f}, {2048, "bypass", 0.0f}});
  Result r = run_object(c);
  ASSERT_TRUE(r.ok) << r.console_text();
  EXPECT_EQ(first_difference(r.rec[0], in), -1);
  EXPECT_EQ(r.lines_with(block1_text).size(), 1u) << r.console_text();
  // Every dsp call posts it again.
  Patch p;
  p.block = 1;
  p.samples = 2048;
  int pl = p.play(in);
  int lw = p.obj("levelwarp~");
  p.connect(pl, 0, lw, 0);
  p.record(lw);
  p.send(1024, "pd", "dsp 0");
  p.send(1024, "pd", "dsp 1");
  Result q = p.run();
  ASSERT_TRUE(q.ok) << q.console_text();
  EXPECT_EQ(q.lines_with(block1_text).size(), 2u) << q.console_text();
  EXPECT_EQ(first_difference(q.rec[0], std::vector<float>(in.begin(), in.begin() + 2048)), -1);
}

// Above 2048 the bypass switches at once and says so, on every request.
TEST(Levelwarp, LargeBlocksSwitchAtOnce) {
  const auto in = noise(20480, 24, 0.7f);
  const std::vector<Msg> msgs = {{0, "amount", 1.0f}, {4096, "bypass", 1.0f}, {8192, "bypass", 1.0f}, {12288, "bypass", 0.0f}};
  Result r = run_object(levelwarp(in, 4096, msgs));
  ASSERT_TRUE(r.ok) << r.console_text();
  const auto& out = r.rec[0];
  EXPECT_EQ(first_difference(out, expected(in, 4096, msgs)), -1);
  EXPECT_EQ(r.lines_with(bypass_text).size(), 3u) << r.console_text();
  for (long i = 4096; i < 12288; i++) ASSERT_EQ(bits(out[i]), bits(in[i])) << i;
  EXPECT_NE(bits(out[4095]), bits(in[4095]));
  EXPECT_NE(bits(out[12288]), bits(in[12288]));
  EXPECT_TRUE(r.lines_with(block1_text).empty());
}

// A fade running when the graph is rebuilt with 4096-sample blocks: the
// weights stop at their ends and the input passes bit for bit once the fade
// has run its 2048 samples.
TEST(Levelwarp, FadeFinishesInsideALargerBlock) {
  const auto in = noise(20480, 25, 0.7f);
  Patch p;
  p.samples = (long)in.size();
  int pl = p.play(in);
  int lw = p.obj("levelwarp~");
  p.connect(pl, 0, lw, 0);
  p.record(lw);
  p.at(0, lw, 0, "amount 1");
  p.at(4096, lw, 0, "bypass 1");
  p.send(4096 + 1024, "bt-block", "set 4096");
  p.send(4096 + 1024, "pd", "dsp 0");
  p.send(4096 + 1024, "pd", "dsp 1");
  Result r = p.run();
  ASSERT_TRUE(r.ok) << r.console_text();
  EXPECT_EQ(copy_from(r.rec[0], in), 4096 + 2048);
  EXPECT_TRUE(r.lines_with(bypass_text).empty());
}

// Huge, infinite and NaN input counts as 0 when processed and passes
// untouched when bypassed, also in the dry part of a fade.
TEST(Levelwarp, HostileInput) {
  auto clean = noise(12288, 26, 0.5f);
  auto hostile = clean;
  const float bad[] = {nan, inf, -inf, 1e30f};
  for (int k = 0; k < 4; k++) {
    clean[1000 + 9 * k] = 0.0f;
    hostile[1000 + 9 * k] = bad[k];
    hostile[9000 + 9 * k] = bad[k];
  }
  const std::vector<Msg> msgs = {{0, "amount", 1.0f}, {6144, "bypass", 1.0f}};
  Result a = run_object(levelwarp(clean, 64, msgs)), b = run_object(levelwarp(hostile, 64, msgs));
  ASSERT_TRUE(a.ok && b.ok) << b.console_text();
  std::vector<float> pa(a.rec[0].begin(), a.rec[0].begin() + 6144), pb(b.rec[0].begin(), b.rec[0].begin() + 6144);
  EXPECT_EQ(first_difference(pa, pb), -1);
  for (int k = 0; k < 4; k++) EXPECT_EQ(bits(b.rec[0][9000 + 9 * k]), bits(bad[k])) << k;
  EXPECT_EQ(first_difference(b.rec[0], expected(hostile, 64, msgs)), -1);
}

}  // namespace
