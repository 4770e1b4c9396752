// duck~ inside the host.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "dynamics/duck.h"
#include "harness.h"

namespace duck = brisolde::dynamics::duck;

using namespace bt;

namespace {

constexpr float inf = std::numeric_limits<float>::infinity();
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

// A parameter change at a sample time, as the object sees it.
struct Event {
  long t;
  enum { DEPTH, RESPONSE, BYPASS } what;
  float v;
};

// The law with its parameters changing at the given times.
std::vector<float> reference(const std::vector<float>& key, const std::vector<Event>& events, float sr) {
  HostFloatMode mode;
  float depth = 0, response = 0.3f, env = 0, gain = 0;
  bool bypass = false;
  float coef = duck::coef(response, sr);
  std::vector<float> out;
  size_t e = 0;
  for (long i = 0; i < (long)key.size(); i++) {
    for (; e < events.size() && events[e].t == i; e++) {
      float v = events[e].v;
      if (events[e].what == Event::DEPTH) depth = duck::clamp(v) * 20.0f;
      if (events[e].what == Event::RESPONSE) coef = duck::coef(response = duck::clamp(v), sr);
      if (events[e].what == Event::BYPASS) {
        bypass = v != 0;
        if (bypass) env = gain = 0;
      }
    }
    out.push_back(bypass ? 1.0f : duck::step(key[i], depth, coef, env, gain));
  }
  return out;
}

// Noise bursts of rising level over a low bed, and some hostile samples.
std::vector<float> key_signal(long n) {
  auto v = noise(n, 11, 0.02f);
  for (long i = 0; i < n; i++) {
    long phase = i % 5000;
    if (phase < 700) v[i] *= 1.0f + (float)(i / 5000) * 20.0f;
  }
  for (long i = 3001; i < n; i += 7001) v[i] = (i / 7001) % 2 ? inf : nan;
  if (n > 17000) v[17000] = -1e30f;
  return v;
}

Result duck(const std::vector<float>& key, const std::vector<Case::M>& msgs, int block = 64, bool separate = true,
            double sr = 44100, double resample = 1) {
  Case c;
  c.resample = resample;
  c.object = "duck~";
  c.in = {key};
  c.msgs = msgs;
  c.block = block;
  c.separate = separate;
  c.sr = sr;
  return run_object(c);
}

// A NaN made in the patch (a message cannot carry one): 1e999 reads as
// infinity, and infinity minus itself is NaN. With a selector it leaves as
// "<selector> nan" for the left inlet.
int nan_maker(Patch& p, int target, int inlet, const std::string& selector = "") {
  int split = p.obj("t f f");
  int minus = p.obj("-");
  p.connect(split, 1, minus, 1);
  p.connect(split, 0, minus, 0);
  if (selector.empty()) {
    p.connect(minus, 0, target, inlet);
  } else {
    int prepend = p.obj("list prepend " + selector);
    int trim = p.obj("list trim");
    p.connect(minus, 0, prepend, 0);
    p.connect(prepend, 0, trim, 0);
    p.connect(trim, 0, target, inlet);
  }
  return split;
}

TEST(Duck, BannerLine) {
  Result r = duck(constant(64, 0), {});
  ASSERT_TRUE(r.ok) << r.console_text();
  auto lines = r.lines_with("[duck~]");
  ASSERT_EQ(lines.size(), 1u) << r.console_text();
  EXPECT_EQ(lines[0], "[duck~] version 1.0, written by Brisolde");
}

// Bit for bit against the law, with every message path, at the block sizes
// and sample rates the host uses, with separate and shared vectors.
TEST(Duck, HostMatchesTheLaw) {
  const long n = 24576;
  const auto key = key_signal(n);
  const std::vector<Case::M> msgs = {
      {0, 1, "0.8"},               // depth through its inlet
      {4096, 0, "response 0.05"},  // response as a message
      {8192, 0, "bypass 1"},
      {12288, 0, "bypass 0"},
      {16384, 2, "1"},  // response through its inlet
      {20480, 0, "depth 7"},
  };
  const std::vector<Event> events = {
      {0, Event::DEPTH, 0.8f},       {4096, Event::RESPONSE, 0.05f}, {8192, Event::BYPASS, 1},
      {12288, Event::BYPASS, 0},     {16384, Event::RESPONSE, 1},    {20480, Event::DEPTH, 7},
  };
  struct {
    int block;
    bool separate;
    double sr;
  } runs[] = {{64, true, 44100}, {64, false, 44100}, {1, true, 44100}, {1, false, 44100},
              {4096, false, 44100}, {64, false, 48000}, {16, true, 96000}};
  for (auto& run : runs) {
    SCOPED_TRACE("block " + std::to_string(run.block) + (run.separate ? " separate " : " shared ") +
                 std::to_string((int)run.sr));
    Result r = duck(key, msgs, run.block, run.separate, run.sr);
    ASSERT_TRUE(r.ok) << r.console_text();
    const auto ref = reference(key, events, (float)run.sr);
    EXPECT_EQ(first_difference(r.rec[0], ref), -1);
  }
}

// In a resampled subpatch the time constant follows the subpatch's own
// rate (as the host's filters do): 4x oversampled, the gain takes as many
// milliseconds as at the host's rate, four times as many samples. The
// response set while audio runs takes that rate too.
TEST(Duck, ResponseFollowsTheRateOfAResampledSubpatch) {
  const long n = 8192;
  const auto key = key_signal(n);
  const std::vector<Case::M> msgs = {{0, 1, "1"}, {4096, 2, "0.05"}};
  const std::vector<Event> events = {{0, Event::DEPTH, 1}, {4096, Event::RESPONSE, 0.05f}};
  for (auto& run : resampled_rates()) {
    SCOPED_TRACE(run.name());
    Result r = duck(key, msgs, 64, true, run.sr, run.resample);
    ASSERT_TRUE(r.ok) << r.console_text();
    EXPECT_EQ(first_difference(r.rec[0], reference(key, events, run.rate)), -1);
  }
}

TEST(Duck, GainRisesFromZeroAtStart) {
  // Depth 0: whatever the key, the gain starts at 1 - coef and rises to 1
  // with the 80 ms time constant.
  Result r = duck(noise(2 * 44100, 5, 1.0f), {});
  ASSERT_TRUE(r.ok) << r.console_text();
  const auto& g = r.rec[0];
  EXPECT_EQ(bits(g[0]), bits(1.0f - duck::coef(0.3f, 44100.0f)));
  EXPECT_NEAR(g[3527], 0.632, 1e-3);
  EXPECT_GT(g[44099], 0.9998f);  // 0.9999 after one second, short of 1 by float rounding
  for (size_t i = 1; i < g.size(); i++) ASSERT_GE(g[i], g[i - 1]) << i;
}

TEST(Duck, FallsTowardsPointOneUnderAConstantKey) {
  // A float at the left inlet is a constant key of 0.5; once the gain has
  // settled, depth 1 makes the target 0.1, reached with the 80 ms constant.
  Case c;
  c.object = "duck~";
  c.in = {{}};
  c.samples = 44032 + 2 * 44100;
  c.msgs = {{0, 0, "0.5"}, {44032, 1, "1"}};
  Result r = run_object(c);
  ASSERT_TRUE(r.ok) << r.console_text();
  const auto& g = r.rec[0];
  EXPECT_GT(g[44031], 0.9998f);
  EXPECT_LT(g[44032], g[44031]);
  EXPECT_NEAR(g[44032 + 4409], 0.358, 1e-3);    // 0.1 + 0.9 e^-1.25 after 100 ms
  EXPECT_NEAR(g[44032 + 3527], 0.431, 1e-3);    // 0.1 + 0.9 / e after 80 ms
  EXPECT_NEAR(g.back(), 0.1f, 2e-5);            // the float one-pole stalls just short of it
}

TEST(Duck, KeyAtTheThresholdLeavesTheGainAlone) {
  // At depth 1 a key peak of 0.05 scales to exactly 1: the gain is bit for
  // bit that of silence. A little above it the gain is pulled down.
  std::vector<float> at(88200), above(88200, 0.0502f);
  for (size_t i = 0; i < at.size(); i++) at[i] = (i % 5 == 0 ? -0.05f : 0.05f) * (float)(i % 11 + 1) / 11.0f;
  at[100] = 0.05f;
  at[101] = -0.05f;
  Result silent = duck(constant(88200, 0.0f), {{0, 0, "depth 1"}});
  Result quiet = duck(at, {{0, 0, "depth 1"}});
  Result loud = duck(above, {{0, 0, "depth 1"}});
  ASSERT_TRUE(silent.ok && quiet.ok && loud.ok) << quiet.console_text();
  EXPECT_EQ(first_difference(quiet.rec[0], silent.rec[0]), -1);
  EXPECT_NEAR(loud.rec[0].back(), 1 / (0.0502 * 20), 2e-4);  // the float one-pole stalls just short of it
  EXPECT_LT(loud.rec[0].back(), 0.997f);
}

TEST(Duck, MessagesClipAndNanIsIgnored) {
  // Each pair of message lists must give the same gain bit for bit; the
  // third list must differ, so that the messages are seen to act.
  const auto key = concat(noise(8192, 9, 0.3f), noise(8192, 10, 0.02f));
  struct Row {
    const char* what;
    std::vector<Case::M> a, b, other;
    int nan_inlet = -1;  // a NaN into this inlet at 4096, added to list a
  } rows[] = {
      {"depth -3 is 0", {{0, 0, "depth 1"}, {4096, 0, "depth -3"}}, {{0, 0, "depth 1"}, {4096, 0, "depth 0"}},
       {{0, 0, "depth 1"}, {4096, 0, "depth 0.5"}}},
      {"depth 7 is 1", {{0, 0, "depth 7"}}, {{0, 0, "depth 1"}}, {{0, 0, "depth 0.9"}}},
      {"depth inf is 1", {{0, 1, "1e999"}}, {{0, 1, "1"}}, {{0, 1, "0.9"}}},
      {"response 2 is 1", {{0, 0, "depth 1"}, {0, 0, "response 2"}}, {{0, 0, "depth 1"}, {0, 0, "response 1"}},
       {{0, 0, "depth 1"}, {0, 0, "response 0.9"}}},
      {"response -1 is 0", {{0, 0, "depth 1"}, {0, 2, "-1"}}, {{0, 0, "depth 1"}, {0, 2, "0"}},
       {{0, 0, "depth 1"}, {0, 2, "0.1"}}},
      {"NaN depth is ignored", {{0, 0, "depth 0.7"}}, {{0, 0, "depth 0.7"}}, {{0, 0, "depth 0.6"}}, 1},
      {"NaN response is ignored", {{0, 0, "depth 1"}, {0, 0, "response 0.6"}},
       {{0, 0, "depth 1"}, {0, 0, "response 0.6"}}, {{0, 0, "depth 1"}, {0, 0, "response 0.5"}}, 2},
  };
  for (auto& row : rows) {
    SCOPED_TRACE(row.what);
    auto run = [&](const std::vector<Case::M>& msgs, int nan_inlet) {
      Patch p;
      p.samples = (long)key.size();
      int pl = p.play(key);
      int d = p.obj("duck~");
      p.connect(pl, 0, d, 0);
      p.record(d);
      for (auto& m : msgs) p.at(m.t, d, m.inlet, m.text);
      if (nan_inlet >= 0) p.at(4096, nan_maker(p, d, nan_inlet), 0, "1e999");
      return p.run();
    };
    Result a = run(row.a, row.nan_inlet), b = run(row.b, -1), o = run(row.other, -1);
    ASSERT_TRUE(a.ok && b.ok && o.ok) << a.console_text();
    EXPECT_EQ(first_difference(a.rec[0], b.rec[0]), -1);
    EXPECT_NE(first_difference(a.rec[0], o.rec[0]), -1);
    for (float g : a.rec[0]) ASSERT_TRUE(std::isfinite(g));
  }
}

TEST(Duck, BypassGivesExactlyOneAndRestartsFromZero) {
  const auto key = noise(12288, 4, 0.5f);
  const float coef = duck::coef(0.3f, 44100.0f);  // its bits are pinned in the unit tests
  for (const char* value : {"1", "0.5", "-1", "nan"}) {
    SCOPED_TRACE(value);
    Patch p;
    p.samples = (long)key.size();
    int pl = p.play(key);
    int d = p.obj("duck~");
    p.connect(pl, 0, d, 0);
    p.record(d);
    if (std::string(value) == "nan")
      p.at(4096, nan_maker(p, d, 0, "bypass"), 0, "1e999");
    else
      p.at(4096, d, 0, std::string("bypass ") + value);
    p.at(8192, d, 0, "bypass 0");
    Result r = p.run();
    ASSERT_TRUE(r.ok) << r.console_text();
    const auto& g = r.rec[0];
    EXPECT_LT(g[4095], 1.0f);
    for (long i = 4096; i < 8192; i++) ASSERT_EQ(bits(g[i]), bits(1.0f)) << i;
    // Depth 0: the target is 1, and the gain starts again from 0.
    EXPECT_EQ(bits(g[8192]), bits(1.0f - coef));
    EXPECT_GT(g[8193], g[8192]);
  }
}

TEST(Duck, HostileKeySamplesCountAsSilence) {
  auto clean = noise(8192, 21, 0.4f);
  auto hostile = clean;
  const float bad[] = {nan, -nan, inf, -inf, 1e20f, 3.7e19f};
  for (int k = 0; k < 6; k++) {
    clean[1000 + 999 * k] = 0.0f;
    hostile[1000 + 999 * k] = bad[k];
  }
  for (int block : {1, 64}) {
    Result a = duck(clean, {{0, 1, "1"}}, block), b = duck(hostile, {{0, 1, "1"}}, block);
    ASSERT_TRUE(a.ok && b.ok) << b.console_text();
    EXPECT_EQ(first_difference(a.rec[0], b.rec[0]), -1) << "block " << block;
  }
}

TEST(Duck, DspRestartKeepsEnvelopeAndGain) {
  const auto key = key_signal(12288);
  for (int block : {1, 64}) {
    int d = 0;
    Patch plain = chain("duck~", key, block, 1, &d), restarted = chain("duck~", key, block);
    for (Patch* p : {&plain, &restarted}) p->at(0, d, 1, "1");
    restarted.send(5120, "pd", "dsp 0");
    restarted.send(5120, "pd", "dsp 1");
    Result a = plain.run(), b = restarted.run();
    ASSERT_TRUE(a.ok && b.ok) << b.console_text();
    EXPECT_EQ(first_difference(a.rec[0], b.rec[0]), -1) << "block " << block;
  }
}

}  // namespace
