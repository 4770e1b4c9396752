// damp~ inside the real host: its coefficients at the published values, the
// sample rate in force at each tone message and dsp call, the end-of-block
// flush, non-finite input and the controls. The host's output is compared bit
// for bit with the host-free filter run in the test under the host's
// flush-to-zero mode.

#include "reverb/damp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "harness.h"

using namespace bt;
using namespace brisolde::reverb;

namespace {

constexpr float inf = std::numeric_limits<float>::infinity();
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

using Signal = std::vector<float>;

// The coefficient in force from a sample time on.
struct Coef {
  long t;
  float f;
};

// The filter in blocks, with the coefficient changing between blocks.
Signal reference(const Signal& in, const std::vector<Coef>& coefs, int block = 64) {
  HostFloatMode ftz;
  Signal out(in.size());
  damp_state s = {0, 0};
  size_t next = 0;
  float f = 0;
  for (size_t i = 0; i < in.size(); i += block) {
    while (next < coefs.size() && coefs[next].t < (long)(i + block)) f = coefs[next++].f;
    damp_run(f, s, in.data() + i, out.data() + i, (int)std::min<size_t>(block, in.size() - i));
  }
  return out;
}

// Noise, then a long silence in which the states decay to nothing.
Signal test_signal() { return concat(bt::noise(4096, 21), Signal(16384, 0.0f)); }

Result run_damp(const Signal& in, std::vector<Case::M> msgs = {}, int block = 64, double sr = 44100,
                bool separate = true, double resample = 1) {
  Case c;
  c.resample = resample;
  c.object = "damp~";
  c.in = {in};
  c.msgs = std::move(msgs);
  c.block = block;
  c.sr = sr;
  c.separate = separate;
  return run_object(c);
}

TEST(Damp, BannerAndPublishedCoefficientsAt44100) {
  const Signal in = test_signal();
  struct {
    std::vector<Case::M> msgs;
    float coef;
  } cases[] = {
      {{}, 0.16652291f},  // the default tone 0.3
      {{{0, 0, "tone 0"}}, 0.028491316f},
      {{{0, 1, "0.5"}}, 0.40233913f},
      {{{0, 0, "tone 1"}}, 1.0f},
      {{{0, 1, "-1"}}, 0.028491316f},  // clipped to 0
      {{{0, 0, "tone 4"}}, 1.0f},      // clipped to 1
  };
  for (auto& c : cases) {
    Result r = run_damp(in, c.msgs);
    ASSERT_TRUE(r.ok) << r.console_text();
    EXPECT_TRUE(r.has_line("[damp~] version 1.0 by Brisolde")) << r.console_text();
    EXPECT_TRUE(r.lines_with("error").empty()) << r.console_text();
    EXPECT_EQ(first_difference(r.rec[0], reference(in, {{0, c.coef}})), -1) << c.coef;
  }
}

TEST(Damp, TinyStatesEndAsExactZeros) {
  Result r = run_damp(test_signal());
  ASSERT_TRUE(r.ok);
  // Long after the noise the output is exactly 0, not a denormal trickle.
  for (size_t t = r.rec[0].size() - 4096; t < r.rec[0].size(); t++) ASSERT_EQ(bits(r.rec[0][t]), 0u) << t;
}

TEST(Damp, OtherSampleRates) {
  const Signal in = test_signal();
  for (double sr : {22050.0, 48000.0, 96000.0}) {
    for (float tone : {0.3f, 1.0f}) {
      Result r = run_damp(in, {{0, 0, "tone " + std::to_string(tone)}}, 64, sr);
      ASSERT_TRUE(r.ok) << r.console_text();
      const float f = damp_coefficient(tone, (float)sr);
      if (tone == 1.0f) {
        EXPECT_EQ(bits(f), bits(1.0f));
      }
      EXPECT_EQ(first_difference(r.rec[0], reference(in, {{0, f}})), -1) << sr << " " << tone;
    }
  }
}

// In a resampled subpatch the cutoff follows the subpatch's own rate (as the
// host's filters do): 4x oversampled, tone 0 is still 200 Hz. A tone set
// while audio runs takes that rate too.
TEST(Damp, CutoffFollowsTheRateOfAResampledSubpatch) {
  const Signal in = test_signal();
  for (auto& run : resampled_rates()) {
    SCOPED_TRACE(run.name());
    Result r = run_damp(in, {{4096, 1, "0"}}, 64, run.sr, true, run.resample);
    ASSERT_TRUE(r.ok) << r.console_text();
    const std::vector<Coef> want = {{0, damp_coefficient(0.3f, run.rate)}, {4096, damp_coefficient(0.0f, run.rate)}};
    EXPECT_EQ(first_difference(r.rec[0], reference(in, want)), -1);
  }
}

TEST(Damp, CoefficientFollowsTheRateAtEachToneAndDspCall) {
  // The host's rate changes while the patch runs: while DSP is off, then
  // while it runs, which makes the host rebuild its graph and so call dsp.
  // A [samplerate~] tells the rate the host has after each change.
  auto rate = [](int sr) {
    return "audio-dialog 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 " + std::to_string(sr) + " 50 0 64";
  };
  const Signal in = concat(bt::noise(16384, 2), Signal(4096, 0.0f));
  int o = 0;
  Patch p = chain("damp~", in, 64, 1, &o);
  int probe = p.obj("samplerate~");
  p.log(probe);
  p.send(4096, "pd", "dsp 0");
  p.send(4096, "pd", rate(48000));
  p.at(4096, o, 1, "0.5");
  p.send(4096, "pd", "dsp 1");
  p.at(4096, probe, 0, "bang");
  p.send(8192, "pd", rate(96000));
  p.at(8192 + 64, probe, 0, "bang");
  p.at(12288, o, 0, "tone 0");
  Result r = p.run();
  ASSERT_TRUE(r.ok) << r.console_text();
  EXPECT_TRUE(r.lines_with("error").empty()) << r.console_text();
  ASSERT_EQ(r.logs[0].size(), 2u);
  const float sr1 = r.logs[0][0].f.at(0), sr2 = r.logs[0][1].f.at(0);
  if (host().at_least(0, 55)) {
    // Pd 0.55 and later keep a new rate for the next opening of the audio
    // device, which batch mode never does (a host without audio back ends
    // has no device to open either): the rate stays.
    EXPECT_EQ(sr1, 44100.0f);
    EXPECT_EQ(sr2, 44100.0f);
  } else {
    // Pd 0.53 takes the new rate at once.
    EXPECT_EQ(sr1, 48000.0f);
    EXPECT_EQ(sr2, 96000.0f);
  }
  const std::vector<Coef> want = {{0, damp_coefficient(0.3f, 44100)},
                                  {4096, damp_coefficient(0.5f, sr1)},
                                  {8192, damp_coefficient(0.5f, sr2)},
                                  {12288, damp_coefficient(0.0f, sr2)}};
  EXPECT_EQ(first_difference(r.rec[0], reference(in, want)), -1);
}

TEST(Damp, BlockSizesAndSharedVectors) {
  const Signal in = test_signal();
  for (int block : {1, 64, 8192}) {
    Result r = run_damp(in, {{0, 1, "0.7"}}, block);
    ASSERT_TRUE(r.ok) << r.console_text();
    // The flush runs at the end of each block: the block size is part of the
    // arithmetic only once the states are tiny, where the host zeroes them.
    EXPECT_EQ(first_difference(r.rec[0], reference(in, {{0, damp_coefficient(0.7f, 44100)}}, block)), -1)
        << block;
  }
  Result shared = run_damp(in, {}, 64, 44100, false);
  ASSERT_TRUE(shared.ok);
  EXPECT_EQ(first_difference(shared.rec[0], reference(in, {{0, 0.16652291f}})), -1);
}

TEST(Damp, ConstantInputSettlesAtUnityAndStateSurvivesDspRestart) {
  Case c;
  c.object = "damp~";
  c.in = {{}};
  c.samples = 8192;
  c.msgs = {{0, 0, "1"}};
  Result r = run_object(c);
  ASSERT_TRUE(r.ok) << r.console_text();
  EXPECT_NEAR(r.rec[0].back(), 1.0f, 1e-6f);  // the state-variable filter's DC gain is 1

  const Signal in = test_signal();
  Patch p = chain("damp~", in);
  p.send(2048, "pd", "dsp 0");
  p.send(2048, "pd", "dsp 1");
  Result restarted = p.run();
  ASSERT_TRUE(restarted.ok);
  EXPECT_EQ(first_difference(restarted.rec[0], reference(in, {{0, 0.16652291f}})), -1);
}

TEST(Damp, NonFiniteInputSpoilsTheRestOfItsBlockOnly) {
  for (float bad : {inf, nan}) {
    Signal in = bt::noise(1024, 6);
    in[300] = bad;  // in the block 256 ... 319
    Result r = run_damp(in);
    ASSERT_TRUE(r.ok);
    for (long t = 0; t <= 300; t++) ASSERT_TRUE(std::isfinite(r.rec[0][t])) << t;
    for (long t = 301; t < 320; t++) ASSERT_FALSE(std::isfinite(r.rec[0][t])) << t;
    // The next block starts from rest.
    Signal rest(in.begin() + 320, in.end());
    Signal got(r.rec[0].begin() + 320, r.rec[0].end());
    EXPECT_EQ(first_difference(got, reference(rest, {{0, 0.16652291f}})), -1);
  }
}

TEST(Damp, NanToneChangesNothing) {
  // A NaN coefficient would make every block non-finite: it is ignored.
  const Signal in = test_signal();
  for (auto [inlet, text] : {std::pair{0, "tone bt_nan"}, std::pair{1, "bt_nan"}}) {
    Result r = run_damp(in, {{0, 1, "0.6"}, {1000, inlet, text}});
    ASSERT_TRUE(r.ok) << r.console_text();
    EXPECT_EQ(first_difference(r.rec[0], reference(in, {{0, damp_coefficient(0.6f, 44100)}})), -1) << inlet;
    for (float v : r.rec[0]) ASSERT_TRUE(std::isfinite(v));
  }
}

}  // namespace
