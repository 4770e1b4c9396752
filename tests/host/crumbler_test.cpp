// crumbler~ inside the host.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>

#include "tests/lib/models/crumbler_sequences.h"
#include "distortion/crumbler.h"
#include "harness.h"

namespace crumbler = brisolde::distortion::crumbler;

using namespace bt;

namespace {

constexpr float inf = std::numeric_limits<float>::infinity();
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

const float pole44 = from_bits(0x3F7E8A82);  // 0.99430096
const float pole48 = from_bits(0x3F7EA8DB);  // 0.99476403
const float wet_scale = from_bits(0x3BA3D70A);

// A control event at sample t: "mix" or "noisegate" with a value, or "dsp"
// for a rebuild of the signal graph (dsp off and on).
struct Ctl {
  long t;
  std::string sel;
  float v = 0;
};

std::string text(float v) {
  std::ostringstream s;
  s.precision(9);
  s << v;
  return s.str();
}

float clamp01(float v) { return v < 0 ? 0 : v > 1 ? 1 : v; }

// What the object must output: parameters change before the block that holds
// their time, the state is flushed at the end of every block.
std::vector<float> reference(const std::vector<float>& in, const std::vector<Ctl>& ctl, int block,
                             float pole) {
  HostFloatMode mode;
  float dry = 1, wet = 0, gate = from_bits(0x43003333), last = 0;
  std::vector<float> out(in.size());
  size_t next = 0;
  for (long t = 0; t < (long)in.size(); t += block) {
    for (; next < ctl.size() && ctl[next].t < t + block; next++) {
      const Ctl& c = ctl[next];
      if (c.sel == "mix") {
        if (c.v < 0) last = 0;
        dry = 1.0f - clamp01(c.v);
        wet = wet_scale * clamp01(c.v);
      } else if (c.sel == "noisegate") {
        gate = 128.0f + clamp01(c.v);
      } else if (c.sel == "dsp") {
        last = 0;
      }
    }
    int n = (int)std::min<long>(block, (long)in.size() - t);
    crumbler::block(in.data() + t, out.data() + t, n, {dry, wet, gate, pole}, last);
  }
  return out;
}

struct Job {
  std::vector<float> in;
  std::vector<Ctl> ctl;
  int block = 64;
  double sr = 44100;
  bool separate = true;
  double resample = 1;  // the subpatch's resampling
};

Result crumbler(const Job& r) {
  Patch p;
  p.block = r.block;
  p.sr = r.sr;
  p.separate = r.separate;
  p.resample = r.resample;
  p.samples = (long)r.in.size();
  int pl = p.play(r.in);
  int o = p.obj("crumbler~");
  p.connect(pl, 0, o, 0);
  p.record(o, 0);
  for (auto& c : r.ctl) {
    if (c.sel == "dsp") {
      p.send(c.t, "pd", "dsp 0");
      p.send(c.t, "pd", "dsp 1");
    } else {
      p.at(c.t, o, 0, c.sel + " " + text(c.v));
    }
  }
  return p.run();
}

std::string describe(const Job& r) {
  return "block " + std::to_string(r.block) + (r.separate ? " separate" : " shared");
}

std::vector<float> test_signal() {
  // Loud noise, a decay into silence long enough for the state to be
  // flushed, then a quiet sine around the zero step.
  auto v = noise(8192, 17, 1.2f);
  v = concat(v, constant(12288, 0.0f));
  return concat(v, sine(8192, 330.0, 44100.0, 0.03));
}

TEST(Crumbler, BannerLine) {
  Result r = crumbler({constant(64, 0), {}});
  ASSERT_TRUE(r.ok) << r.console_text();
  auto lines = r.lines_with("[crumbler~]");
  ASSERT_EQ(lines.size(), 1u) << r.console_text();
  EXPECT_EQ(lines[0], "[crumbler~] version 1.0 by Brisolde");
  EXPECT_TRUE(r.lines_with("error").empty()) << r.console_text();
}

TEST(Crumbler, NewObjectPassesItsInputThroughBitForBit) {
  auto in = noise(9000, 5, 3.0f);
  const float odd[] = {nan, -nan, inf, -inf, from_bits(0x00000001), from_bits(0x807FFFFF), -0.0f, 1e38f};
  for (int k = 0; k < 8; k++) in[100 + 33 * k] = odd[k];
  for (int block : {1, 64, 4096}) {
    for (bool separate : {true, false}) {
      Job r{in, {}, block, 44100, separate};
      SCOPED_TRACE(describe(r));
      Result res = crumbler(r);
      ASSERT_TRUE(res.ok) << res.console_text();
      EXPECT_EQ(first_difference(res.rec[0], in), -1);
    }
  }
}

TEST(Crumbler, PublishedSequencesFromAClearedState) {
  for (auto& c : crumbler_sequences) {
    SCOPED_TRACE(c.x);
    Job r{constant(20000, c.x), {{0, "mix", c.mix}}};
    Result res = crumbler(r);
    ASSERT_TRUE(res.ok) << res.console_text();
    const auto& out = res.rec[0];
    // The published values carry 7 or 8 decimals.
    for (size_t i = 0; i < c.first.size(); i++) EXPECT_NEAR(out[i], c.first[i], 5e-9f) << i;
    EXPECT_EQ(first_difference(out, reference(r.in, r.ctl, 64, pole44)), -1);
  }
}

TEST(Crumbler, AFloatPlaysAsAConstantInput) {
  // No signal connected: a float on the left inlet is the input.
  Case c;
  c.object = "crumbler~";
  c.in = {{}};
  c.samples = 512;
  c.msgs = {{0, 0, "0.1"}, {0, 0, "mix 1"}};
  Result res = run_object(c);
  ASSERT_TRUE(res.ok) << res.console_text();
  const auto in = constant(512, 0.1f);
  EXPECT_EQ(first_difference(res.rec[0], reference(in, {{0, "mix", 1}}, 64, pole44)), -1);
}

TEST(Crumbler, ConstantWetLevelIsRemovedAndTheStateSettles) {
  // Mix 1 and 0.1 for two seconds, then silence: the high-pass has taken the
  // constant out, and the first silent sample shows the state: (pole - 1) f.
  Job r{concat(constant(88192, 0.1f), constant(64, 0.0f)), {{0, "mix", 1}}};
  Result res = crumbler(r);
  ASSERT_TRUE(res.ok) << res.console_text();
  EXPECT_EQ(bits(res.rec[0][88191]), 0u);
  float state = res.rec[0][88192] / (pole44 - 1.0f);
  EXPECT_NEAR(state, 3.509f, 0.001f);
  EXPECT_EQ(first_difference(res.rec[0], reference(r.in, r.ctl, 64, pole44)), -1);
}

// The first output of a fresh object at mix 1 is b times 0.005: the table of
// levels, one object per input, all in one patch.
TEST(Crumbler, LevelsOfThePublishedInputs) {
  struct {
    float gate;  // < 0: default, no message
    float x;
    int b;
  } cases[] = {
      {-1, 0.0f, 0},    {-1, -1e-9f, 0},  {-1, 0.5f, 21},   {-1, 0.74f, 31},  {-1, 0.75f, -32},
      {-1, 1.0f, -22},  {-1, -0.5f, -86}, {-1, -1.0f, -43}, {-1, 3.0f, -128}, {-1, -3.0f, -128},
      {-1, -3.1f, 60},  {-1, 6.0f, 0},    {-1, 1e10f, -128},
      {0, -1e-6f, -65}, {0, -1e-9f, 0},   {0, 0.0f, 0},     {0, 0.5f, 21},
      {1, 0.0f, 1},     {1, -1e-9f, 1},   {1, 0.5f, 22},
  };
  Patch p;
  p.samples = 4096;
  std::vector<int> rec;
  for (auto& c : cases) {
    int pl = p.play(constant(4096, c.x));
    int o = p.obj("crumbler~");
    p.connect(pl, 0, o, 0);
    rec.push_back(p.record(o, 0));
    p.at(0, o, 0, "mix 1");
    if (c.gate >= 0) p.at(0, o, 0, "noisegate " + text(c.gate));
  }
  Result res = p.run();
  ASSERT_TRUE(res.ok) << res.console_text();
  for (size_t k = 0; k < std::size(cases); k++) {
    auto& c = cases[k];
    const float first = res.rec[rec[k]][0];
    EXPECT_EQ(bits(first), bits((float)c.b * wet_scale))
        << "input " << c.x << " gate " << c.gate << " gave " << first / wet_scale;
  }
  // Noisegate 1: silence gives b = 1 at every sample, and the high-pass
  // removes that constant from the output over time.
  const auto& silence = res.rec[rec[17]];
  ASSERT_EQ(cases[17].gate, 1.0f);
  for (size_t i = 1; i < 512; i++) ASSERT_LT(silence[i], silence[i - 1]) << i;
  EXPECT_LT(std::fabs(silence.back()), 1e-7f);
}

TEST(Crumbler, PoleFollowsTheSampleRate) {
  const auto in = test_signal();
  const std::vector<Ctl> ctl = {{0, "mix", 0.7f}, {0, "noisegate", 0.35f}};
  const auto ref44 = reference(in, ctl, 64, pole44), ref48 = reference(in, ctl, 64, pole48);
  ASSERT_NE(first_difference(ref44, ref48), -1);
  for (auto [sr, ref] : {std::pair{44100.0, &ref44}, std::pair{48000.0, &ref48}}) {
    Result res = crumbler({in, ctl, 64, sr});
    ASSERT_TRUE(res.ok) << res.console_text();
    EXPECT_EQ(first_difference(res.rec[0], *ref), -1) << sr;
  }
}

// The pole is 1 - 251.32742 / sr at the rate of the signal, a resampled
// subpatch's included. Below about 251 Hz that passes 0 and, below about
// 126 Hz, -1, where the high-pass would blow up (a unit sine once peaked at
// 3e19); from 0 down it stays 0, the limit of a one-pole high-pass whose
// corner lies beyond the band, and the output stays finite and bounded.
TEST(Crumbler, StableAtEveryRate) {
  // Around the crossings at 251 Hz and 126 Hz too.
  std::vector<Resampled> cases = resampled_rates();
  for (Resampled c : {Resampled{384000, 1, 384000}, {16000, 1.0 / 64, 250}, {8000, 1.0 / 64, 125},
                      {5760, 1.0 / 64, 90}, {1000, 1, 1000}, {100, 1, 100}})
    cases.push_back(c);
  const auto in = sine(4096, 0.01, 1.0);  // a unit sine of 100 samples' period at any rate
  const std::vector<Ctl> ctl = {{0, "mix", 0.7f}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.name());
    float pole = -251.32742f / c.rate + 1.0f;
    if (pole < 0.0f) pole = 0.0f;
    Job job{in, ctl, 64, c.sr};
    job.resample = c.resample;
    Result res = crumbler(job);
    ASSERT_TRUE(res.ok) << res.console_text();
    ASSERT_EQ(res.rec[0].size(), in.size());
    EXPECT_EQ(first_difference(res.rec[0], reference(in, ctl, 64, pole)), -1);
    // Dry 0.3 of the input, and the wet level (at most 0.56) through a
    // high-pass whose gain is at most 2.
    float top = 0;
    for (float v : res.rec[0]) top = std::isnan(v) ? inf : std::max(top, std::fabs(v));
    EXPECT_LE(top, 1.45f);
  }
}

TEST(Crumbler, EveryDspCallClearsTheHighPass) {
  const auto in = constant(4096, 0.1f);
  for (int block : {1, 64}) {
    Job plain{in, {{0, "mix", 1}}, block};
    Job restarted = plain;
    restarted.ctl.push_back({1024, "dsp"});
    restarted.ctl.push_back({2048, "dsp"});
    Result a = crumbler(plain), b = crumbler(restarted);
    ASSERT_TRUE(a.ok && b.ok) << b.console_text();
    EXPECT_EQ(first_difference(a.rec[0], b.rec[0]), 1024) << block;
    EXPECT_EQ(first_difference(b.rec[0], reference(in, restarted.ctl, block, pole44)), -1) << block;
    // Each restart begins the sequence of a fresh object again.
    for (long start : {1024, 2048})
      for (int i = 0; i < 512; i++)
        ASSERT_EQ(bits(b.rec[0][start + i]), bits(a.rec[0][i])) << block << " " << start << "+" << i;
  }
}

TEST(Crumbler, NegativeMixClearsTheHighPassAndMixZeroKeepsIt) {
  const auto in = concat(constant(1024, 0.1f), noise(3072, 9, 0.5f));
  for (float off : {-1.0f, 0.0f}) {
    SCOPED_TRACE(off);
    Job r{in, {{0, "mix", 1}, {1024, "mix", off}, {2048, "mix", 1}}};
    Result res = crumbler(r);
    ASSERT_TRUE(res.ok) << res.console_text();
    const auto& out = res.rec[0];
    for (long i = 1024; i < 2048; i++) ASSERT_EQ(bits(out[i]), bits(in[i])) << i;
    EXPECT_EQ(first_difference(out, reference(in, r.ctl, 64, pole44)), -1);
    // From a cleared state the first wet sample is b times the wet gain alone.
    float fresh = (float)crumbler::level(in[2048], from_bits(0x43003333)) * wet_scale;
    if (off < 0)
      EXPECT_EQ(bits(out[2048]), bits(fresh));
    else
      EXPECT_NE(bits(out[2048]), bits(fresh));
  }
}

TEST(Crumbler, MessagesAndInletsClipTheirValues) {
  const auto in = concat(noise(4096, 21, 0.7f), noise(4096, 22, 0.01f));
  struct {
    std::vector<Case::M> msgs;  // as sent
    std::vector<Ctl> same_as;   // what they must do
  } cases[] = {
      {{{0, 0, "mix 2"}}, {{0, "mix", 1}}},
      {{{0, 0, "mix 1e30"}}, {{0, "mix", 1}}},
      {{{0, 1, "2"}}, {{0, "mix", 1}}},
      {{{0, 1, "0.6"}}, {{0, "mix", 0.6f}}},
      {{{0, 0, "mix -3"}}, {}},
      {{{0, 0, "mix 0.6"}, {0, 0, "noisegate 5"}}, {{0, "mix", 0.6f}, {0, "noisegate", 1}}},
      {{{0, 0, "mix 0.6"}, {0, 2, "5"}}, {{0, "mix", 0.6f}, {0, "noisegate", 1}}},
      {{{0, 0, "mix 0.6"}, {0, 0, "noisegate -1"}}, {{0, "mix", 0.6f}, {0, "noisegate", 0}}},
      {{{0, 0, "mix 0.6"}, {0, 2, "-1"}}, {{0, "mix", 0.6f}, {0, "noisegate", 0}}},
      {{{0, 0, "mix 0.6"}, {0, 2, "0.45"}}, {{0, "mix", 0.6f}, {0, "noisegate", 0.45f}}},
  };
  for (auto& c : cases) {
    Case k;
    k.object = "crumbler~";
    k.in = {in};
    k.msgs = c.msgs;
    Result res = run_object(k);
    ASSERT_TRUE(res.ok) << res.console_text();
    EXPECT_EQ(first_difference(res.rec[0], reference(in, c.same_as, 64, pole44)), -1)
        << c.msgs.back().inlet << ": " << c.msgs.back().text;
  }
  // The clipped values are not a no-op: mix 1 and noisegate 1 change the sound.
  EXPECT_NE(first_difference(reference(in, {{0, "mix", 1}}, 64, pole44), in), -1);
  EXPECT_NE(first_difference(reference(in, {{0, "mix", 0.6f}, {0, "noisegate", 1}}, 64, pole44),
                             reference(in, {{0, "mix", 0.6f}}, 64, pole44)),
            -1);
}

TEST(Crumbler, NanArgumentsChangeNothing) {
  // [snapshot~] of a NaN signal is the only way a patch makes a NaN float.
  const auto in = noise(4096, 31, 0.8f);
  const std::vector<Ctl> ctl = {{0, "mix", 0.5f}, {0, "noisegate", 0.3f}};
  for (int inlet : {1, 2}) {
    for (bool selector : {false, true}) {
      Patch p;
      p.samples = (long)in.size();
      int pl = p.play(in);
      int nans = p.play(constant(4096, nan));
      int snap = p.obj("snapshot~");
      p.connect(nans, 0, snap, 0);
      int o = p.obj("crumbler~");
      p.connect(pl, 0, o, 0);
      p.record(o, 0);
      int lg = p.log(snap, 0);
      if (selector) {
        // The same NaN as a message on the left inlet.
        int pre = p.obj(inlet == 1 ? "list prepend mix" : "list prepend noisegate");
        int trim = p.obj("list trim");
        p.connect(snap, 0, pre, 0);
        p.connect(pre, 0, trim, 0);
        p.connect(trim, 0, o, 0);
      } else {
        p.connect(snap, 0, o, inlet);
      }
      p.at(0, o, 0, "mix 0.5");
      p.at(0, o, 0, "noisegate 0.3");
      p.at(1024, snap, 0, "bang");
      p.at(2048, snap, 0, "bang");
      Result res = p.run();
      ASSERT_TRUE(res.ok) << res.console_text();
      ASSERT_EQ(res.logs[lg].size(), 2u);
      EXPECT_TRUE(std::isnan(res.logs[lg][0].f.at(0)));
      EXPECT_EQ(first_difference(res.rec[0], reference(in, ctl, 64, pole44)), -1)
          << "inlet " << inlet << (selector ? " as a message" : "");
    }
  }
}

TEST(Crumbler, HostileSamplesPassOnlyThroughTheDryPart) {
  // At mix 0.5, NaN and infinities come out on their own sample and count as
  // b = -128 for the wet path, exactly like 3.0.
  auto in = noise(2048, 41, 0.9f);
  auto hostile = in;
  const float bad[] = {nan, inf, -inf, 1e12f, nan};
  const long at[] = {100, 101, 640, 1000, 2047};
  for (int k = 0; k < 5; k++) {
    in[at[k]] = 3.0f;
    hostile[at[k]] = bad[k];
  }
  for (int block : {1, 64}) {
    const std::vector<Ctl> ctl = {{0, "mix", 0.5f}};
    Result a = crumbler({in, ctl, block}), b = crumbler({hostile, ctl, block});
    ASSERT_TRUE(a.ok && b.ok) << b.console_text();
    for (long i = 0; i < 2048; i++) {
      if (i == 100 || i == 101 || i == 640 || i == 1000 || i == 2047) continue;
      ASSERT_EQ(bits(a.rec[0][i]), bits(b.rec[0][i])) << block << " " << i;
    }
    EXPECT_TRUE(std::isnan(b.rec[0][100]));
    EXPECT_EQ(b.rec[0][101], inf);
    EXPECT_EQ(b.rec[0][640], -inf);
    EXPECT_TRUE(std::isnan(b.rec[0][2047]));
    EXPECT_EQ(first_difference(b.rec[0], reference(hostile, ctl, block, pole44)), -1);
  }
}

// Bit for bit against the reference at every block size the host uses, with
// separate and with shared vectors; changes land on 4096-sample boundaries so
// that every block size sees them at the same sample.
TEST(Crumbler, HostMatchesTheReferenceAtEveryBlockSize) {
  const auto in = test_signal();
  const std::vector<Ctl> ctl = {{0, "mix", 0.8f},    {4096, "noisegate", 0.05f}, {8192, "mix", 1},
                                {20480, "mix", 0},   {24576, "mix", 0.25f},      {24576, "noisegate", 0.9f}};
  // The silent stretch decays to nothing: the flushed state ends it with zeros.
  const auto ref64 = reference(in, ctl, 64, pole44);
  EXPECT_NE(bits(ref64[16383]), 0u);
  EXPECT_EQ(bits(ref64[20479]), 0u);
  for (int block : {1, 2, 64, 4096}) {
    for (bool separate : {true, false}) {
      Job r{in, ctl, block, 44100, separate};
      SCOPED_TRACE(describe(r));
      Result res = crumbler(r);
      ASSERT_TRUE(res.ok) << res.console_text();
      EXPECT_EQ(first_difference(res.rec[0], reference(in, ctl, block, pole44)), -1);
    }
  }
}

}  // namespace
