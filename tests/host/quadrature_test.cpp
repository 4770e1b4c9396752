// quadpair~ and hullgauge~ inside the host.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "harness.h"
#include "quadrature/network.h"

namespace quadrature = brisolde::quadrature;

using namespace bt;

namespace {

constexpr float inf = std::numeric_limits<float>::infinity();
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

// What the objects must compute: the network with alternating state sets from
// a cleared state, in the host's float mode.
struct Reference {
  std::vector<float> left, right, envelope;
};

Reference reference(const std::vector<float>& in) {
  HostFloatMode mode;
  quadrature::t_cfilters cf;
  quadrature::init_cfilters(&cf);
  Reference r;
  for (size_t i = 0; i < in.size(); i++) {
    quadrature::outputs o = quadrature::cfilters_step(cf, (int)(i & 1), in[i]);
    r.left.push_back(quadrature::cfilters_flush(o.left));
    r.right.push_back(quadrature::cfilters_flush(o.right));
    r.envelope.push_back(quadrature::cfilters_flush(quadrature::magnitude(o.left, o.right)) * 0.70710677f);
  }
  return r;
}

Result quadpair(const std::vector<float>& in, int block = 64, bool separate = true) {
  Case c;
  c.object = "quadpair~";
  c.in = {in};
  c.outs = 2;
  c.block = block;
  c.separate = separate;
  return run_object(c);
}

Result hullgauge(const std::vector<float>& in, int block = 64, bool separate = true) {
  Case c;
  c.object = "hullgauge~";
  c.in = {in};
  c.block = block;
  c.separate = separate;
  return run_object(c);
}

std::vector<float> test_signal() {
  // Noise, a loud burst, silence and a sine: every path of the network.
  auto v = noise(3000, 7, 0.8f);
  v = concat(v, constant(1500, 0.0f));
  v = concat(v, sine(3692, 3150.0, 44100.0, 0.5));
  return v;
}

TEST(Quadpair, BannerLines) {
  Result r = quadpair(constant(64, 0));
  ASSERT_TRUE(r.ok) << r.console_text();
  auto lines = r.lines_with("[quadpair~]");
  ASSERT_EQ(lines.size(), 2u) << r.console_text();
  EXPECT_EQ(lines[0], "[quadpair~] version 1.0, written by Brisolde");
  EXPECT_EQ(lines[1], "[quadpair~] is based on Varkesson's coefficients");
}

TEST(Hullgauge, BannerLine) {
  Result r = hullgauge(constant(64, 0));
  ASSERT_TRUE(r.ok) << r.console_text();
  auto lines = r.lines_with("[hullgauge~]");
  ASSERT_EQ(lines.size(), 1u) << r.console_text();
  EXPECT_EQ(lines[0], "[hullgauge~] version 1.0, written by Brisolde");
}

// Bit for bit against the reference, with separate and with shared vectors
// (input and output the same memory), at every block size: a subpatch
// without inlet~ or outlet~ runs at any, and odd ones and others that are no
// power of two give the same stream as block size 1, the state sets
// alternating across block boundaries, nothing of the last sample left
// unwritten and nothing read past the vectors.
TEST(Quadrature, HostMatchesTheNetworkAtEveryBlockSize) {
  const auto in = test_signal();
  const Reference ref = reference(in);
  std::vector<int> blocks;
  for (int b = 1; b <= 17; b++) blocks.push_back(b);
  for (int b : {64, 100, 1000, 4095, 4096}) blocks.push_back(b);
  for (int block : blocks) {
    for (bool separate : {true, false}) {
      SCOPED_TRACE("block " + std::to_string(block) + (separate ? " separate" : " shared"));
      Result q = quadpair(in, block, separate);
      ASSERT_TRUE(q.ok) << q.console_text();
      EXPECT_EQ(first_difference(q.rec[0], ref.left), -1);
      EXPECT_EQ(first_difference(q.rec[1], ref.right), -1);
      Result h = hullgauge(in, block, separate);
      ASSERT_TRUE(h.ok) << h.console_text();
      EXPECT_EQ(first_difference(h.rec[0], ref.envelope), -1);
    }
  }
}

// Two channels on one cord at odd block sizes: a unit sine beside a DC of
// 1000. Each channel reads its own samples only (channel 0 once read channel
// 1's first sample at block 5, 9, ...), and the last sample of each is
// written (at 3, 7, ... it once kept a stale value).
TEST(Quadrature, TwoChannelCordAtOddBlockSizes) {
  if (!host().cords()) GTEST_SKIP() << "no multichannel cords before Pd 0.54";
  const long len = 4000;
  const auto tone = sine(len, 1000.0, 44100.0), dc = constant(len, 1000.0f);
  const Reference ref[2] = {reference(tone), reference(dc)};
  for (int block : {3, 5, 7, 9, 13}) {
    for (const char* object : {"quadpair~", "hullgauge~"}) {
      SCOPED_TRACE(std::string(object) + " block " + std::to_string(block));
      const int outs = std::string(object) == "quadpair~" ? 2 : 1;
      Patch p;
      p.block = block;
      p.samples = len;
      int a = p.play(tone), b = p.play(dc);
      int in = p.obj("snake~ in 2"), o = p.obj(object);
      p.connect(a, 0, in, 0);
      p.connect(b, 0, in, 1);
      p.connect(in, 0, o, 0);
      std::vector<int> rec[2];
      for (int q = 0; q < outs; q++) {
        int out = p.obj("snake~ out 2");
        p.connect(o, q, out, 0);
        for (int k = 0; k < 2; k++) rec[q].push_back(p.record(out, k));
      }
      Result r = p.run();
      ASSERT_TRUE(r.ok) << r.console_text();
      for (int k = 0; k < 2; k++) {
        if (outs == 2) {
          EXPECT_EQ(first_difference(r.rec[rec[0][k]], ref[k].left), -1) << "channel " << k;
          EXPECT_EQ(first_difference(r.rec[rec[1][k]], ref[k].right), -1) << "channel " << k;
        } else {
          EXPECT_EQ(first_difference(r.rec[rec[0][k]], ref[k].envelope), -1) << "channel " << k;
        }
      }
    }
  }
}

TEST(Quadrature, SilenceGivesExactZeros) {
  for (int block : {1, 64}) {
    Result q = quadpair(constant(20000, 0.0f), block);
    Result h = hullgauge(constant(20000, 0.0f), block);
    ASSERT_TRUE(q.ok && h.ok);
    for (auto* v : {&q.rec[0], &q.rec[1], &h.rec[0]})
      for (size_t i = 0; i < v->size(); i++) ASSERT_EQ(bits(v->at(i)), 0u) << "block " << block << " sample " << i;
  }
}

TEST(Quadrature, HostileSamplesCountAsZero) {
  auto clean = noise(1024, 3, 0.5f);
  auto hostile = clean;
  const float bad[] = {nan, inf, -inf, 1e20f, -1e30f};
  for (int k = 0; k < 5; k++) {
    clean[100 + 7 * k] = 0.0f;
    hostile[100 + 7 * k] = bad[k];
  }
  for (int block : {1, 64}) {
    Result a = quadpair(clean, block), b = quadpair(hostile, block);
    ASSERT_TRUE(a.ok && b.ok);
    EXPECT_EQ(first_difference(a.rec[0], b.rec[0]), -1);
    EXPECT_EQ(first_difference(a.rec[1], b.rec[1]), -1);
    Result c = hullgauge(clean, block), d = hullgauge(hostile, block);
    ASSERT_TRUE(c.ok && d.ok);
    EXPECT_EQ(first_difference(c.rec[0], d.rec[0]), -1);
  }
  // 3e19 is below the guard's limit and does reach the network.
  auto big = clean;
  big[100] = 3e19f;
  Result e = quadpair(big);
  Result f = quadpair(clean);
  ASSERT_TRUE(e.ok && f.ok);
  EXPECT_EQ(first_difference(e.rec[0], f.rec[0]), 100);
}

TEST(Quadrature, DspRestartKeepsTheFilters) {
  // DSP off and on again at sample 1024 continues the output as if nothing had
  // happened: the dsp method clears no state, also at block size 1.
  const auto in = test_signal();
  for (const char* object : {"quadpair~", "hullgauge~"}) {
    for (int block : {1, 64}) {
      Patch plain = chain(object, in, block), restarted = chain(object, in, block);
      restarted.send(1024, "pd", "dsp 0");
      restarted.send(1024, "pd", "dsp 1");
      Result a = plain.run(), b = restarted.run();
      ASSERT_TRUE(a.ok && b.ok) << b.console_text();
      EXPECT_EQ(first_difference(a.rec[0], b.rec[0]), -1) << object << " block " << block;
    }
  }
}

// Between about 2.3e18 and the guard's limit (2^65) the chain outputs
// overflow the sum of squares; the meter still reads the signal's RMS (it
// once read minus infinity), and it reads a finite value that is never
// negative for input in every binade from the smallest denormal to the
// largest float, both signs.
TEST(Hullgauge, ReadsLoudSignalsUpToTheGuardsLimit) {
  for (double amp : {2e19, 3.6e19}) {
    Result h = hullgauge(sine(88200, 1000.0, 44100.0, amp));
    ASSERT_TRUE(h.ok) << h.console_text();
    float lo = inf, hi = -inf;
    for (size_t i = 44100; i < h.rec[0].size(); i++) {
      lo = std::min(lo, h.rec[0][i]);
      hi = std::max(hi, h.rec[0][i]);
    }
    // The RMS within the network's ripple at 1 kHz (0.18% each way) and the
    // fast square root's error (up to 0.18% low): at amplitude 1 the two
    // happen to stay inside 0.7045 to 0.7073, at other scales not.
    EXPECT_GE(lo, 0.7045 * amp) << amp;
    EXPECT_LE(hi, 0.7085 * amp) << amp;
  }
  const auto in = binades();
  const Reference ref = reference(in);
  Result h = hullgauge(in);
  ASSERT_TRUE(h.ok) << h.console_text();
  EXPECT_EQ(first_difference(h.rec[0], ref.envelope), -1);
  for (size_t i = 0; i < in.size(); i++)
    ASSERT_TRUE(h.rec[0][i] >= 0.0f && h.rec[0][i] < inf) << "sample " << i << " (input " << in[i] << "): " << h.rec[0][i];
}

TEST(Hullgauge, FirstOutputForAnImpulse) {
  Result h = hullgauge(impulse(64));
  ASSERT_TRUE(h.ok);
  // Only the left chain has seen the impulse: 0.11103938 times the scale.
  EXPECT_NEAR(h.rec[0][0], 0.0785f, 0.00005f);
  EXPECT_GT(h.rec[0][1], h.rec[0][0]);  // the right chain joins one sample later
}

TEST(Hullgauge, SteadySineReadsItsRmsWithAlmostNoRipple) {
  Result h = hullgauge(sine(88200, 1000.0, 44100.0));
  ASSERT_TRUE(h.ok);
  float lo = 10, hi = -10;
  for (size_t i = 44100; i < h.rec[0].size(); i++) {
    lo = std::min(lo, h.rec[0][i]);
    hi = std::max(hi, h.rec[0][i]);
  }
  EXPECT_GE(lo, 0.7045f);
  EXPECT_LE(hi, 0.7073f);
}

TEST(Quadrature, ConstantInputFromAFloat) {
  // No signal connected: a float at the inlet plays as a constant; both
  // chains pass it with gain +1, so the pair settles at c and the meter at |c|.
  for (float c : {0.5f, -0.5f}) {
    Case q;
    q.object = "quadpair~";
    q.in = {{}};
    q.outs = 2;
    q.samples = 16384;
    q.msgs = {{0, 0, std::to_string(c)}};
    Result rq = run_object(q);
    ASSERT_TRUE(rq.ok) << rq.console_text();
    EXPECT_NEAR(rq.rec[0].back(), c, 1e-4);
    EXPECT_NEAR(rq.rec[1].back(), c, 1e-4);
    q.object = "hullgauge~";
    q.outs = 1;
    Result rh = run_object(q);
    ASSERT_TRUE(rh.ok) << rh.console_text();
    EXPECT_NEAR(rh.rec[0].back(), 0.49987f, 2e-5);
  }
}

// A sine at frequency f: the right outlet is 90 degrees behind the left and
// both keep the input's amplitude.
TEST(Quadpair, NinetyDegreesInsideTheHost) {
  const double sr = 44100;
  for (double f : {19.5, 100.0, 1000.0, 8000.0, 16000.0, 22030.0}) {
    const long settle = 44100, len = 88200;
    Result r = quadpair(sine(settle + len, f, sr));
    ASSERT_TRUE(r.ok);
    double lc = 0, ls = 0, rc = 0, rs = 0;
    for (long n = settle; n < settle + len; n++) {
      double w = 2 * M_PI * f * (double)n / sr;
      lc += r.rec[0][n] * std::cos(w);
      ls += r.rec[0][n] * std::sin(w);
      rc += r.rec[1][n] * std::cos(w);
      rs += r.rec[1][n] * std::sin(w);
    }
    double d = (std::atan2(-ls, lc) - std::atan2(-rs, rc)) * 180 / M_PI;
    while (d > 180) d -= 360;
    while (d < -180) d += 360;
    EXPECT_NEAR(d, 90.0, 1.0) << f << " Hz";
    EXPECT_NEAR(2 * std::hypot(lc, ls) / len, 1.0, 2e-3) << f << " Hz";
    EXPECT_NEAR(2 * std::hypot(rc, rs) / len, 1.0, 2e-3) << f << " Hz";
  }
}

TEST(Quadpair, ShiftsASineBySingleSideband) {
  // I*cos - Q*sin moves a 1000 Hz sine to 1300 Hz; the mirror at 700 Hz stays
  // tiny because the pair is 90 degrees apart.
  const double sr = 44100, f0 = 1000, shift = 300;
  const long settle = 8192, len = 44100;
  Result r = quadpair(sine(settle + len, f0, sr));
  ASSERT_TRUE(r.ok);
  auto power_at = [&](double f) {
    double c = 0, s = 0;
    for (long n = settle; n < settle + len; n++) {
      double w = 2 * M_PI * shift * (double)n / sr;
      double y = r.rec[0][n] * std::cos(w) - r.rec[1][n] * std::sin(w);
      double p = 2 * M_PI * f * (double)n / sr;
      c += y * std::cos(p);
      s += y * std::sin(p);
    }
    return std::hypot(c, s) * 2 / len;
  };
  EXPECT_NEAR(power_at(f0 + shift), 1.0, 5e-3);
  EXPECT_LT(power_at(f0 - shift), 0.01);  // better than 40 dB of sideband rejection
}

}  // namespace
