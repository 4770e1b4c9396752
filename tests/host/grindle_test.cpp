// grindle~ inside the host, mono and stereo.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

#include "dynamics/grindle.h"
#include "tests/lib/models/grindle_curve.h"
#include "tests/lib/models/model_run.h"
#include "harness.h"

namespace grindle = brisolde::dynamics::grindle;

using namespace bt;

namespace {

constexpr float inf = std::numeric_limits<float>::infinity();
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

// The curve for a factor and a dB value, built as the object builds it.
using Curve = GrindleCurve<HostFloatMode>;

// Noise up to 3 (both the table and the direct path), a sine, and the values
// with a rule of their own.
std::vector<float> test_signal(unsigned seed) {
  auto v = concat(noise(6000, seed, 3.0f), sine(2192, 441.0 + seed, 44100.0, 0.9));
  const float special[] = {0.0f, -0.0f, 1.0f, -1.0f, 2.0f, -2.0f, std::nextafter(2.0f, 0.0f), nan, -nan, inf, -inf,
                           1e30f, -1e30f, 0.5f, -0.5f};
  for (long i = 0; i < (long)v.size(); i += 211) v[i] = special[(i / 211 + seed) % 15];
  return v;
}

// Each segment of 8192 samples has one setting (or is off).
struct Setting {
  bool on;
  float factor, db;
};

std::vector<float> expected(const std::vector<float>& in, const std::vector<Setting>& segs) {
  std::vector<float> out(in.size());
  for (size_t s = 0; s < segs.size(); s++) {
    auto curve = std::make_unique<Curve>(segs[s].factor, segs[s].db);
    for (size_t i = s * 8192; i < std::min(in.size(), (s + 1) * 8192); i++) out[i] = segs[s].on ? (*curve)(in[i]) : in[i];
  }
  return out;
}

const std::vector<Case::M> schedule_msgs(int factor_inlet, int db_inlet) {
  return {
      {0, factor_inlet, "0.1"},
      {8192, 0, "factor 10"},
      {16384, db_inlet, "-40"},
      {24576, 0, "factor 0.05"},  // off: the dB point stays
      {32768, factor_inlet, "100"},
      {40960, 0, "dBpoint 0"},
  };
}
const std::vector<Setting> schedule = {
    {true, 0.1f, -96}, {true, 10, -96}, {true, 10, -40}, {false, 0.1f, -40}, {true, 50, -40}, {true, 50, -20},
};
constexpr long schedule_len = 6 * 8192;

std::vector<float> long_signal(unsigned seed) {
  std::vector<float> v;
  while ((long)v.size() < schedule_len) v = concat(v, test_signal(seed++));
  v.resize(schedule_len);
  return v;
}

TEST(Grindle, BannerLine) {
  Case c;
  c.object = "grindle~";
  c.in = {constant(64, 0)};
  Result r = run_object(c);
  ASSERT_TRUE(r.ok) << r.console_text();
  auto lines = r.lines_with("[grindle~]");
  ASSERT_EQ(lines.size(), 1u) << r.console_text();
  EXPECT_EQ(lines[0], "[grindle~] version 1.0 written by Brisolde");
}

TEST(Grindle, TestPostsTwoZeros) {
  Case c;
  c.object = "grindle~ 2";
  c.in = {constant(64, 0), constant(64, 0)};
  c.outs = 2;
  c.msgs = {{0, 0, "test"}};
  Result r = run_object(c);
  ASSERT_TRUE(r.ok) << r.console_text();
  auto lines = r.lines_with("testvalue");
  ASSERT_EQ(lines.size(), 2u) << r.console_text();
  EXPECT_EQ(lines[0], "testvalue1 = 0.000000");
  EXPECT_EQ(lines[1], "testvalue2 = 0.000000");
}

// Off after creation and after a factor below 0.1: every bit passes, also
// NaN payloads, infinities and denormals, with the host's own vector sharing
// (stereo outputs may lie crossed on the inputs' vectors).
TEST(Grindle, OffPassesEveryBit) {
  auto left = test_signal(1), right = test_signal(2);
  left[5] = from_bits(0x7FC12345);   // a NaN with a payload
  right[6] = from_bits(0x00000123);  // a denormal
  left[7] = from_bits(0x80000001);
  const std::vector<std::vector<Case::M>> ways = {{}, {{0, 0, "factor 0.05"}}, {{0, 0, "factor 0.099999994"}},
                                                   {{0, 0, "factor 10"}, {4096, 0, "factor -1e999"}}};
  for (int block : {1, 64})
    for (bool separate : {true, false})
      for (size_t w = 0; w < ways.size(); w++) {
        SCOPED_TRACE("block " + std::to_string(block) + (separate ? " separate" : " shared") + " way " +
                     std::to_string(w));
        Case mono;
        mono.object = "grindle~";
        mono.in = {left};
        mono.block = block;
        mono.separate = separate;
        mono.msgs = ways[w];
        Result m = run_object(mono);
        ASSERT_TRUE(m.ok) << m.console_text();
        long from = w == 3 ? 4096 : 0;
        auto tail = [&](const std::vector<float>& v) { return std::vector<float>(v.begin() + from, v.end()); };
        EXPECT_EQ(first_difference(tail(m.rec[0]), tail(left)), -1);
        Case stereo = mono;
        stereo.object = "grindle~ 2";
        stereo.in = {left, right};
        stereo.outs = 2;
        Result s = run_object(stereo);
        ASSERT_TRUE(s.ok) << s.console_text();
        EXPECT_EQ(first_difference(tail(s.rec[0]), tail(left)), -1);
        EXPECT_EQ(first_difference(tail(s.rec[1]), tail(right)), -1);
      }
}

// Bit for bit against the curve through a schedule of settings that uses
// both inlets, both messages, clipping, off and on again.
TEST(Grindle, ShapesLikeTheCurve) {
  const auto left = long_signal(3), right = long_signal(40);
  const auto want_left = expected(left, schedule), want_right = expected(right, schedule);
  for (int block : {1, 64, 8192})
    for (bool separate : {true, false}) {
      SCOPED_TRACE("block " + std::to_string(block) + (separate ? " separate" : " shared"));
      Case mono;
      mono.object = "grindle~";
      mono.in = {left};
      mono.block = block;
      mono.separate = separate;
      mono.msgs = schedule_msgs(1, 2);
      Result m = run_object(mono);
      ASSERT_TRUE(m.ok) << m.console_text();
      EXPECT_EQ(first_difference(m.rec[0], want_left), -1);
      Case stereo = mono;
      stereo.object = "grindle~ 2";
      stereo.in = {left, right};
      stereo.outs = 2;
      stereo.msgs = schedule_msgs(2, 3);
      Result s = run_object(stereo);
      ASSERT_TRUE(s.ok) << s.console_text();
      EXPECT_EQ(first_difference(s.rec[0], want_left), -1);
      EXPECT_EQ(first_difference(s.rec[1], want_right), -1);
    }
}

// Bit for bit against the published arithmetic, written out independently
// (tests/lib/models/grindle_model.h: the C library's atanf in the dB point's
// exponent, the table and the direct path), mono and stereo, at block sizes
// 1, 64 and 4096, on the table path, the direct path, NaN, infinities and
// the off state. For example factor 1 and dB point -20 take 0x3F32AB4B to
// 0x3F40E0A6 with Debian 12's atanf (0x3F40E0A5 with the double arctangent
// rounded to float).
TEST(Grindle, ReproducesThePublishedArithmetic) {
  auto left = long_signal(5), right = long_signal(50);
  // Values of the table's last interval, the direct path's first and the
  // example above, in every segment.
  const float edge[] = {std::nextafter(2.0f, 0.0f), 2.0f, std::nextafter(2.0f, 3.0f), 1.99f, 2.5f, 1e-3f, 3e-39f,
                        from_bits(0x3F32AB4Bu)};
  for (long i = 97; i < schedule_len; i += 389) left[i] = edge[(i / 389) % 8], right[i] = -edge[(i / 389 + 3) % 8];
  std::vector<model::Message> msgs;
  auto add = [&](int factor_inlet, int db_inlet) {
    msgs.clear();
    for (auto& m : schedule_msgs(factor_inlet, db_inlet)) msgs.push_back({m.t, m.inlet, m.text});
    msgs.push_back({schedule_len - 8192, 0, "factor 1"});
    msgs.push_back({schedule_len - 8192, 0, "dBpoint -20"});
    // Here atanf of factor times point differs from the double arctangent, and so does the exponent.
    msgs.push_back({schedule_len - 4096, 0, "factor 7"});
  };
  for (int block : {1, 64, 4096})
    for (bool stereo : {false, true}) {
      SCOPED_TRACE("block " + std::to_string(block) + (stereo ? " stereo" : " mono"));
      Case c;
      c.object = stereo ? "grindle~ 2" : "grindle~";
      c.in = stereo ? std::vector<std::vector<float>>{left, right} : std::vector<std::vector<float>>{left};
      c.outs = stereo ? 2 : 1;
      c.block = block;
      add(stereo ? 2 : 1, stereo ? 3 : 2);
      for (auto& m : msgs) c.msgs.push_back({m.t, m.inlet, m.text});
      Result r = run_object(c);
      ASSERT_TRUE(r.ok) << r.console_text();
      model::Output want = model::run({c.object, c.in, msgs, block, schedule_len, {}, {}});
      ASSERT_EQ(want.error, "");
      for (int k = 0; k < c.outs; k++) {
        long d = first_difference(r.rec[k], want.out[k]);
        EXPECT_EQ(d, -1) << "outlet " << k << " sample " << d << ": " << std::hex
                         << (d >= 0 ? bits(r.rec[k][d]) : 0) << " instead of " << (d >= 0 ? bits(want.out[k][d]) : 0);
      }
    }
}

TEST(Grindle, StereoChannelsAreIndependent) {
  // Silence on the right leaves the right output silent whatever the left does.
  Case c;
  c.object = "grindle~ 2";
  c.in = {noise(4096, 8, 2.5f), constant(4096, 0)};
  c.outs = 2;
  c.separate = false;
  c.msgs = {{0, 0, "factor 20"}};
  Result r = run_object(c);
  ASSERT_TRUE(r.ok) << r.console_text();
  for (float v : r.rec[1]) ASSERT_EQ(bits(v), 0u);
  EXPECT_EQ(first_difference(r.rec[0], expected(c.in[0], {{true, 20, -96}})), -1);
}

TEST(Grindle, OnFromTheDoublePointOne) {
  // 0.1 as a float lies just above the double 0.1 and switches on; the float
  // below it does not.
  const auto in = sine(4096, 300, 44100, 0.5);
  struct {
    const char* msg;
    bool on;
  } rows[] = {{"factor 0.1", true}, {"factor 0.099999994", false}, {"factor 0.10000001", true}, {"factor 0", false}};
  for (auto& row : rows) {
    Case c;
    c.object = "grindle~";
    c.in = {in};
    c.msgs = {{0, 0, row.msg}};
    Result r = run_object(c);
    ASSERT_TRUE(r.ok) << r.console_text();
    EXPECT_EQ(first_difference(r.rec[0], in) == -1, !row.on) << row.msg;
  }
}

TEST(Grindle, ClippedAndNanMessages) {
  // Each row's messages must give the output of the setting, bit for bit; NaN
  // (made in the patch: infinity minus itself) changes nothing.
  const auto in = noise(8192, 12, 2.5f);
  struct Row {
    const char* what;
    std::vector<std::string> msgs;
    int nan_inlet;  // a NaN into this inlet after the messages, or -1
    Setting want;
  } rows[] = {
      {"factor 100 is 50", {"factor 100"}, -1, {true, 50, -96}},
      {"factor inf is 50", {"factor 1e999"}, -1, {true, 50, -96}},
      {"dBpoint -120 is -96", {"factor 10", "dBpoint -30", "dBpoint -120"}, -1, {true, 10, -96}},
      {"dBpoint 0 is -20", {"factor 10", "dBpoint 0"}, -1, {true, 10, -20}},
      {"dBpoint -inf is -96", {"factor 10", "dBpoint -30", "dBpoint -1e999"}, -1, {true, 10, -96}},
      {"dB point kept while off", {"factor 10", "dBpoint -30", "factor 0", "factor 3"}, -1, {true, 3, -30}},
      {"NaN factor ignored while on", {"factor 7", "dBpoint -50"}, 1, {true, 7, -50}},
      {"NaN factor ignored while off", {"dBpoint -50"}, 1, {false, 0.1f, -50}},
      {"NaN dB point ignored", {"factor 7", "dBpoint -50"}, 2, {true, 7, -50}},
  };
  for (auto& row : rows) {
    SCOPED_TRACE(row.what);
    Patch p;
    p.samples = (long)in.size();
    int pl = p.play(in);
    int g = p.obj("grindle~");
    p.connect(pl, 0, g, 0);
    p.record(g);
    for (auto& m : row.msgs) p.at(0, g, 0, m);
    if (row.nan_inlet >= 0) {
      int split = p.obj("t f f");
      int minus = p.obj("-");
      p.connect(split, 1, minus, 1);
      p.connect(split, 0, minus, 0);
      p.connect(minus, 0, g, row.nan_inlet);
      p.at(0, split, 0, "1e999");
    }
    Result r = p.run();
    ASSERT_TRUE(r.ok) << r.console_text();
    EXPECT_EQ(first_difference(r.rec[0], expected(in, {row.want})), -1);
  }
}

TEST(Grindle, ChannelArgument) {
  // Only exactly 2 makes a stereo object; everything else is mono, whose
  // second and third inlets are the factor and the dB point.
  const auto in = noise(4096, 30, 2.2f);
  const auto want = expected(in, {{true, 10, -40}});
  for (const char* arg : {"", " 0", " 1", " 1.5", " 3", " -2", " 2.5"}) {
    Case c;
    c.object = std::string("grindle~") + arg;
    c.in = {in};
    c.msgs = {{0, 1, "10"}, {0, 2, "-40"}};
    Result r = run_object(c);
    ASSERT_TRUE(r.ok) << r.console_text();
    EXPECT_EQ(first_difference(r.rec[0], want), -1) << c.object;
  }
  // The argument is a float, in Pd64 too: doubles that round to 2 make it stereo.
  for (const char* arg : {" 2", " 2.0000000001", " 1.99999999999"}) {
    Case c;
    c.object = std::string("grindle~") + arg;
    c.in = {in, noise(4096, 31, 2.2f)};
    c.outs = 2;
    c.msgs = {{0, 2, "10"}, {0, 3, "-40"}};
    Result r = run_object(c);
    ASSERT_TRUE(r.ok) << r.console_text();
    ASSERT_EQ(r.rec.size(), 2u) << c.object;
    EXPECT_EQ(first_difference(r.rec[0], want), -1) << c.object;
    EXPECT_EQ(first_difference(r.rec[1], expected(c.in[1], {{true, 10, -40}})), -1) << c.object;
  }
}

TEST(Grindle, SpecialInputs) {
  // With the object on: 0 and -0 give +0, 1 gives 1 within the table's
  // rounding, -0.5 the negated output for 0.5, NaN stays NaN and infinity
  // gives the curve's limit with its sign.
  const std::vector<float> in = {0.0f, -0.0f, 1.0f, 0.5f, -0.5f, nan, inf, -inf, 2.0f, std::nextafter(2.0f, 0.0f)};
  Case c;
  c.object = "grindle~";
  c.in = {in};
  c.msgs = {{0, 0, "factor 10"}, {0, 0, "dBpoint -20"}};
  Result r = run_object(c);
  ASSERT_TRUE(r.ok) << r.console_text();
  const auto& y = r.rec[0];
  EXPECT_EQ(bits(y[0]), 0u);
  EXPECT_EQ(bits(y[1]), 0u);
  EXPECT_NEAR(y[2], 1.0f, 4e-7f);
  EXPECT_NEAR(y[3], 0.77709f, 5e-6f);
  EXPECT_EQ(bits(y[4]), bits(-y[3]));
  EXPECT_TRUE(std::isnan(y[5]));
  EXPECT_NEAR(y[6], 1.2719f, 5e-5f);
  EXPECT_EQ(bits(y[7]), bits(-y[6]));
  EXPECT_NEAR(y[9], y[8], 1e-6f);  // table and direct formula meet at 2
}

}  // namespace
