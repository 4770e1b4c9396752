// snipvoice~ inside the host, and the road of a slice from snipcatch~ to
// snipvoice~ in one patch.

#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"
#include "tests/lib/models/snipvoice_model.h"

using namespace bt;

namespace {

constexpr int kBlock = 64;

// An array with its guard entries filled the way the recorder leaves them.
std::vector<float> with_guards(std::vector<float> region) {
  for (int k = 0; k < 3; k++) region.push_back(region[k]);
  return region;
}

std::vector<float> ramp_table(long size) {
  std::vector<float> v(size);
  for (long i = 0; i < size; i++) v[i] = (float)i;
  return with_guards(v);
}

std::vector<float> wave_table(long size) {
  std::vector<float> v(size);
  for (long i = 0; i < size; i++) v[i] = (float)(0.6 * std::sin(i * 0.031) + 0.3 * std::sin(i * 0.177 + 1));
  return with_guards(v);
}

// What the player must do, block by block, from the published arithmetic,
// with the cosine table as the host fills it.
const std::vector<float>& cosines() {
  static const std::vector<float> t = model::pd_cos_table();
  return t;
}
using Model = model::Snipvoice;

// Messages for the model and the host: at time t (a block start), into
// inlet 0 (a selector message or a speed) or 1 (a cue pair).
struct Msg {
  long t;
  int inlet;
  std::string text;
};

void apply(Model& m, const Msg& msg) {
  std::istringstream in(msg.text);
  if (msg.inlet == 1) {
    float s, e;
    in >> s >> e;
    m.cuepoints(s, e);
    return;
  }
  std::string sel;
  in >> sel;
  float f = 0;
  if (sel == "interp") {
    in >> f;
    m.interp_message(f);
  } else if (sel == "interrupt") {
    in >> f;
    m.interrupt_message(f);
  } else if (sel == "compensation") {
    in >> f;
    m.compensation_message(f);
  } else if (sel == "minspeed") {
    in >> f;
    m.minspeed_message(f);
  } else {
    m.speed_message(std::stof(sel));
  }
}

std::vector<float> model_output(Model& m, const std::vector<Msg>& msgs, long samples) {
  HostFloatMode mode;
  std::vector<float> out((samples + kBlock - 1) / kBlock * kBlock);
  size_t next = 0;
  for (long b = 0; b < samples; b += kBlock) {
    while (next < msgs.size() && msgs[next].t < b + kBlock) apply(m, msgs[next++]);
    m.block(out.data() + b, kBlock);
  }
  out.resize(samples);
  return out;
}

struct Played {
  Result r;
  std::vector<float> out;
  std::vector<float> reports;
  std::vector<long> report_times;
};

Played play(const std::vector<float>& table, const std::vector<Msg>& msgs, long samples,
            const std::string& object = "snipvoice~ tab", int block = kBlock, const Runner& runner = bt::runner()) {
  Patch p;
  p.block = block;
  p.samples = samples;
  if (!table.empty()) p.table("tab", (long)table.size(), table);
  int sv = p.obj(object);
  p.record(sv, 0);
  p.log(sv, 1);
  for (auto& m : msgs) p.at(m.t, sv, m.inlet, m.text);
  Played pl;
  pl.r = p.run(runner);
  if (!pl.r.rec.empty()) pl.out = pl.r.rec[0];
  if (!pl.r.logs.empty())
    for (auto& l : pl.r.logs[0])
      if (!l.f.empty()) {
        pl.reports.push_back(l.f[0]);
        pl.report_times.push_back(l.t);
      }
  return pl;
}

// The overlap window as the object plays it: an interrupted
// voice reading 1.0 over a new voice reading 0 leaves exactly w(r).
std::vector<float> played_window(const Runner& runner = bt::runner()) {
  std::vector<float> w;
  std::vector<float> region(4096, 0.0f);
  for (int i = 0; i < 2048; i++) region[i] = 1;
  Played p = play(with_guards(region), {{0, 0, "interp 0"}, {0, 0, "interrupt 1"}, {64, 1, "100 2000"}, {128, 1, "3000 3500"}},
                  1024, "snipvoice~ tab", kBlock, runner);
  if (!p.r.ok || p.out.size() < 1024) return w;
  w.assign(257, 0.0f);
  for (int r = 1; r <= 256; r++) w[r] = p.out[128 + 256 - r];
  return w;
}
const std::vector<float>& host_window() {
  static const std::vector<float> w = played_window();
  return w;
}

// The first float of every line of a log: what the right outlet sent.
std::vector<float> sent(const std::vector<LogLine>& log) {
  std::vector<float> v;
  for (auto& l : log) v.push_back(l.f.at(0));
  return v;
}

Model model_for(const std::vector<float>& table) {
  Model m;
  m.attach(&table, cosines().data());
  return m;
}

void expect_same(const std::vector<float>& got, const std::vector<float>& want) {
  ASSERT_EQ(got.size(), want.size());
  long d = first_difference(got, want);
  EXPECT_EQ(d, -1) << "sample " << d << ": " << (d >= 0 ? got[d] : 0) << " instead of " << (d >= 0 ? want[d] : 0);
}

TEST(Snipvoice, Banner) {
  Played p = play(ramp_table(1024), {}, 64);
  ASSERT_TRUE(p.r.ok) << p.r.console_text();
  auto lines = p.r.lines_with("[snipvoice~]");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "[snipvoice~] version 1.0 written by Brisolde");
}

// The fade reads the host's cosine table: this host's is the 512-step float
// table, and the window the object plays is cos_table[r] * -0.5 + 0.5 of it.
TEST(Snipvoice, OverlapWindowFromTheHostCosineTable) {
  Patch p;
  p.samples = 64;
  p.dump("bt-cos_table");
  Result r = p.run();
  ASSERT_TRUE(r.ok) << r.console_text();
  const auto& host = r.arrays.at("bt-cos_table");
  ASSERT_EQ(host.size(), 513u);
  const auto& formula = cosines();
  for (int i = 0; i <= 512; i++) EXPECT_EQ(bits(host[i]), bits(formula[i])) << i;
  const auto& w = host_window();
  ASSERT_EQ(w.size(), 257u);
  for (int k = 1; k <= 256; k++) EXPECT_EQ(bits(w[k]), bits(host[k] * -0.5f + 0.5f)) << k;
  // Not the exactly rounded cosine: the table's phase steps by 2 * 3.14159 / 512.
  int differ = 0;
  for (int k = 1; k <= 256; k++) differ += bits(w[k]) != bits((float)std::cos(2 * M_PI * k / 512.0) * -0.5f + 0.5f);
  EXPECT_GT(differ, 0);
}

// A host without the 512-step table (the kit hides this one's): the module's
// own table gives the window the host's gives, bit for bit.
TEST(Snipvoice, OverlapWindowWithoutTheHostTable) {
  const std::vector<float> w = played_window(runner().with_env("BT_HIDE_COSTABLE", "1"));
  Patch p;
  p.samples = 64;
  p.dump("bt-cos_table");
  Result r = p.run(runner().with_env("BT_HIDE_COSTABLE", "1"));
  ASSERT_TRUE(r.ok) << r.console_text();
  EXPECT_TRUE(r.arrays.at("bt-cos_table").empty()) << "the host's table is still there";
  ASSERT_EQ(w.size(), 257u);
  const auto& host = host_window();
  ASSERT_EQ(host.size(), 257u);
  for (int k = 1; k <= 256; k++) EXPECT_EQ(bits(w[k]), bits(host[k])) << k;
}

// Forwards the first output is T[s - 3] (linear) or T[s - 2] (cubic) and the
// last T[e - 5] or T[e - 4]; backwards first T[e - 4] or T[e - 3], last
// T[s - 2] or T[s - 1]. On a ramp the outputs name the entries read.
TEST(Snipvoice, FirstAndLastOutputs) {
  const auto table = ramp_table(4096);
  const float s = 1000, e = 2000;
  struct {
    bool cubic;
    float speed, first, last;
  } rows[] = {{false, 1, s - 3, e - 5}, {true, 1, s - 2, e - 4}, {false, -1, e - 4, s - 2}, {true, -1, e - 3, s - 1}};
  for (auto& row : rows) {
    SCOPED_TRACE(std::string(row.cubic ? "cubic" : "linear") + " speed " + std::to_string(row.speed));
    std::vector<Msg> msgs = {{0, 0, row.cubic ? "interp 1" : "interp 0"},
                             {0, 0, std::to_string(row.speed)},
                             {128, 1, "1000 2000"}};
    Played p = play(table, msgs, 2048);
    ASSERT_TRUE(p.r.ok) << p.r.console_text();
    ASSERT_EQ(p.reports, (std::vector<float>{999, 0}));
    // The end falls in block 1088; its notice leaves after it.
    EXPECT_EQ(p.report_times, (std::vector<long>{128, 1152}));
    EXPECT_EQ(p.out[127], 0.0f);
    EXPECT_EQ(p.out[128], row.first);
    EXPECT_EQ(p.out[128 + 998], row.last);
    for (long t = 128 + 999; t < 2048; t++) ASSERT_EQ(bits(p.out[t]), 0u) << t;
    Model m = model_for(table);
    expect_same(p.out, model_output(m, msgs, 2048));
  }
}

// Voice lengths and gains: on a constant table every output is 0.5 times the
// voice's gain.
TEST(Snipvoice, VoiceLengthsAndGains) {
  const auto table = with_guards(std::vector<float>(4096, 0.5f));
  struct {
    const char* comp;
    const char* speed;
    const char* cue;
    float length, gain;
  } rows[] = {
      {"0", "1", "100 1100", 999, 1},        {"0", "-1", "100 1100", 999, 1},      {"0", "2", "100 1100", 499, 1},
      {"0", "0.5", "100 1100", 1998, 1},     {"0", "3", "100 1100", 333, 1},       {"0", "1", "100 100", 1, 1},
      {"0", "0.125", "100 100", 8, 1},       {"1", "0.5", "100 1100", 1998, 1.5f}, {"1", "-0.5", "100 1100", 1998, 1.5f},
      {"1", "0.125", "100 600", 3992, 1.875f}, {"1", "1.2", "100 1100", 832, 0.79999995f},
      {"1", "1.25", "100 1100", 799, 0.75f}, {"1", "-1.25", "100 1100", 799, 0.75f}, {"1", "2", "100 1100", 499, 0.7f},
      {"0.5", "0.25", "100 600", 1996, 1.375f}, {"3", "0.5", "100 1100", 1998, 1.5f}, {"-1", "0.5", "100 1100", 1998, 1},
  };
  for (auto& row : rows) {
    SCOPED_TRACE(std::string("compensation ") + row.comp + " speed " + row.speed + " cue " + row.cue);
    Played p = play(table, {{0, 0, std::string("compensation ") + row.comp}, {0, 0, row.speed}, {64, 1, row.cue}}, 4352);
    ASSERT_TRUE(p.r.ok) << p.r.console_text();
    ASSERT_EQ(p.reports, (std::vector<float>{row.length, 0}));
    long len = (long)row.length;
    EXPECT_EQ(p.report_times[1], (64 + len - 1) / 64 * 64 + 64);
    for (long t = 64; t < 64 + len; t++) ASSERT_EQ(bits(p.out[t]), bits(0.5f * row.gain)) << t;
    for (long t = 64 + len; t < 4352; t++) ASSERT_EQ(bits(p.out[t]), 0u) << t;
  }
  // One sample apart gives a voice of length 0: reported, never played.
  Played z = play(table, {{64, 1, "100 101"}}, 512);
  ASSERT_TRUE(z.r.ok);
  EXPECT_EQ(z.reports, (std::vector<float>{0}));
  for (float v : z.out) ASSERT_EQ(bits(v), 0u);
}

// A slice whose end lies before its start plays across the region's end,
// reading the guard entries on the way.
TEST(Snipvoice, SliceOverTheRegionEnd) {
  const auto table = ramp_table(4096);
  for (const char* interp : {"interp 0", "interp 1"}) {
    for (const char* speed : {"0.5", "-0.75", "1"}) {
      SCOPED_TRACE(std::string(interp) + " speed " + speed);
      std::vector<Msg> msgs = {{0, 0, interp}, {0, 0, speed}, {64, 1, "4000 100"}};
      Played p = play(table, msgs, 1024);
      ASSERT_TRUE(p.r.ok) << p.r.console_text();
      float sp = std::stof(speed);
      ASSERT_EQ(p.reports.size(), 2u);
      EXPECT_EQ(p.reports[0], std::fabs(std::trunc(195 / sp)));
      Model m = model_for(table);
      expect_same(p.out, model_output(m, msgs, 1024));
    }
  }
  // Linear at half speed: half way between entry 4095 and the guard (entry 0).
  Played p = play(table, {{0, 0, "interp 0"}, {0, 0, "0.5"}, {64, 1, "4000 100"}}, 1024);
  ASSERT_TRUE(p.r.ok);
  EXPECT_EQ(p.out[64 + 2 * (4095 - 3997) + 1], 2047.5f);
  EXPECT_EQ(p.out[64 + 2 * (4096 - 3997)], 0.0f);
}

// Interrupt modes: 0 ignores, 1 hands the old voice to the overlap fade, -1
// does so only for a voice playing backwards. The right outlet reports only
// the voices that start.
TEST(Snipvoice, InterruptModesAndTheOverlapFade) {
  const auto table = wave_table(4096);
  struct Row {
    const char* name;
    std::vector<Msg> msgs;
    std::vector<float> reports;
  } rows[] = {
      {"mode 0 ignores", {{0, 0, "interrupt 0"}, {64, 1, "100 1100"}, {640, 1, "2000 2500"}}, {999, 0}},
      {"mode 1 fades the old voice", {{0, 0, "interrupt 1"}, {64, 1, "100 1100"}, {640, 1, "2000 2500"}}, {999, 499, 0}},
      {"mode 1, fewer than 256 samples left",
       {{0, 0, "interrupt 1"}, {64, 1, "100 400"}, {320, 1, "2000 2500"}},
       {299, 499, 0}},
      {"mode 1 at another speed and linear",
       {{0, 0, "interp 0"}, {0, 0, "interrupt 1"}, {0, 0, "0.7"}, {64, 1, "100 1100"}, {640, 0, "-1.3"}, {640, 1, "2000 2500"}},
       {1427, 383, 0}},
      {"mode -1 keeps a forward voice", {{0, 0, "interrupt -1"}, {64, 1, "100 1100"}, {640, 1, "2000 2500"}}, {999, 0}},
      {"mode -1 fades a backward voice",
       {{0, 0, "interrupt -1"}, {0, 0, "-1"}, {64, 1, "100 1100"}, {640, 1, "2000 2500"}},
       {999, 499, 0}},
      // The new voice ends first: the rest of the fade waits for the next voice.
      {"the fade waits for the next voice",
       {{0, 0, "interrupt 1"}, {64, 1, "100 1100"}, {640, 1, "2000 2040"}, {1024, 1, "3000 3200"}},
       {999, 39, 0, 199, 0}},
      {"interp switches both voices mid-voice",
       {{0, 0, "interrupt 1"}, {0, 0, "0.6"}, {64, 1, "100 1100"}, {640, 1, "2000 2500"}, {704, 0, "interp 0"}, {832, 0, "interp 1"}},
       {1664, 831, 0}},  // 999 / 0.6 rounds to just below 1665
  };
  for (auto& row : rows) {
    SCOPED_TRACE(row.name);
    Played p = play(table, row.msgs, 4096);
    ASSERT_TRUE(p.r.ok) << p.r.console_text();
    EXPECT_EQ(p.reports, row.reports);
    Model m = model_for(table);
    auto want = model_output(m, row.msgs, 4096);
    EXPECT_EQ(m.reports, row.reports);
    expect_same(p.out, want);
  }
}

// Speeds and parameters are clamped or mapped; a speed change during a voice
// leaves it alone.
TEST(Snipvoice, MessagesAndClamps) {
  const auto table = ramp_table(16384);
  struct Row {
    const char* name;
    std::vector<Msg> msgs;
    std::vector<float> reports;
  } rows[] = {
      {"0 is +0.125", {{0, 0, "0"}, {64, 1, "100 1100"}}, {7992, 0}},
      {"-0.01 is -0.125", {{0, 0, "-0.01"}, {64, 1, "100 1100"}}, {7992, 0}},
      {"0.05 is 0.125", {{0, 0, "0.05"}, {64, 1, "100 1100"}}, {7992, 0}},
      {"minspeed -0.5 is 0.5", {{0, 0, "minspeed -0.5"}, {0, 0, "0.1"}, {64, 1, "100 1100"}}, {1998, 0}},
      {"minspeed applies from the next speed", {{0, 0, "0.2"}, {0, 0, "minspeed 0.5"}, {64, 1, "100 1100"}}, {4995, 0}},
      {"a speed during a voice waits", {{64, 1, "100 1100"}, {128, 0, "3"}}, {999, 0}},
      {"interrupt 2 is 0", {{0, 0, "interrupt 1"}, {0, 0, "interrupt 2"}, {64, 1, "100 1100"}, {256, 1, "2000 2100"}}, {999, 0}},
      {"interrupt 0.5 is 0", {{0, 0, "interrupt 1"}, {0, 0, "interrupt 0.5"}, {64, 1, "100 1100"}, {256, 1, "2000 2100"}}, {999, 0}},
      {"a negative point is ignored", {{64, 1, "-1 1100"}, {128, 1, "100 -3"}, {192, 1, "100 200"}}, {99, 0}},
      {"huge and infinite points are ignored",
       {{64, 1, "1e30 100"}, {64, 1, "100 2147483648"}, {64, 1, "1e39 100"}, {128, 1, "100 200"}},
       {99, 0}},
      {"points just below 2^31 play", {{64, 1, "2147483008 2147483520"}}, {511, 0}},
      {"speed 0 is refused", {{0, 0, "minspeed 0"}, {0, 0, "0"}, {64, 1, "100 1100"}, {128, 0, "1"}, {128, 1, "100 200"}}, {99, 0}},
      {"a voice too long to count is refused",
       {{0, 0, "minspeed 0"}, {0, 0, "1e-07"}, {64, 1, "100 1100"}, {128, 0, "1e-06"}, {128, 1, "100 1100"}},
       {999000000}},
  };
  for (auto& row : rows) {
    SCOPED_TRACE(row.name);
    Played p = play(table, row.msgs, 16384);
    ASSERT_TRUE(p.r.ok) << p.r.console_text();
    EXPECT_EQ(p.reports, row.reports);
    Model m = model_for(table);
    expect_same(p.out, model_output(m, row.msgs, 16384));
  }
}

// NaN for the speed, the minimum speed and the compensation changes nothing.
TEST(Snipvoice, NanArgumentsAreIgnored) {
  const auto table = with_guards(std::vector<float>(4096, 0.5f));
  Patch p;
  p.samples = 2304;
  p.table("tab", (long)table.size(), table);
  int sv = p.obj("snipvoice~ tab");
  p.record(sv, 0);
  p.log(sv, 1);
  p.at(0, sv, 0, "compensation 1");
  p.at(0, sv, 0, "0.5");
  for (const char* sel : {"", "minspeed", "compensation"}) {
    int src = p.obj("* 0");
    int to = src;
    if (*sel) {
      int pre = p.obj(std::string("list prepend ") + sel);
      int trim = p.obj("list trim");
      p.connect(src, 0, pre, 0);
      p.connect(pre, 0, trim, 0);
      to = trim;
    }
    p.connect(to, 0, sv, 0);
    p.at(32, src, 0, "1e400");  // infinite in a host of doubles too
  }
  p.at(40, sv, 0, "0.5");  // clamped by the minimum speed, which must still be 0.125
  p.at(64, sv, 1, "100 1100");
  Result r = p.run();
  ASSERT_TRUE(r.ok) << r.console_text();
  ASSERT_EQ(r.logs[0].size(), 2u);
  EXPECT_EQ(r.logs[0][0].f[0], 1998);
  for (long t = 64; t < 64 + 1998; t++) ASSERT_EQ(bits(r.rec[0][t]), bits(0.75f)) << t;
}

// The end notice leaves after the block in which the voice ends (after the
// host's 64-sample tick at smaller blocks); the rest of that block is silent.
// At block size 1 every sample is such a block.
TEST(Snipvoice, EndNoticeWithinTheBlock) {
  const auto table = ramp_table(1024);
  for (int block : {64, 1, 256}) {
    SCOPED_TRACE(block);
    Played p = play(table, {{0, 0, "interp 0"}, {256, 1, "103 204"}}, 1024, "snipvoice~ tab", block);
    ASSERT_TRUE(p.r.ok) << p.r.console_text();
    ASSERT_EQ(p.reports, (std::vector<float>{100, 0}));
    // Logged with the next block's time, or with the time of the tick's last
    // block where the notice's clock runs before the kit's (smaller blocks,
    // whose every block sets the kit's clock again).
    const int tick = std::max(block, 64);
    const long next = (256 + 99) / tick * tick + tick;
    EXPECT_EQ(p.report_times[1], block < 64 ? next - block : next);
    for (long t = 256; t < 356; t++) ASSERT_EQ(p.out[t], (float)(100 + t - 256)) << t;
    for (long t = 356; t < 1024; t++) ASSERT_EQ(bits(p.out[t]), 0u) << t;
  }
}

// Without a usable array the output is silent and cue pairs are still
// handled; a voice started then plays once the array appears.
TEST(Snipvoice, WithoutAnArray) {
  {
    Played p = play({}, {{64, 1, "100 1100"}}, 512, "snipvoice~ nosuch");
    ASSERT_TRUE(p.r.ok) << p.r.console_text();
    EXPECT_TRUE(p.r.has_line("error: snipvoice~: nosuch: no such array")) << p.r.console_text();
    EXPECT_EQ(p.reports, (std::vector<float>{1}));  // an empty region: one sample short
    for (float v : p.out) ASSERT_EQ(bits(v), 0u);
  }
  {
    Played p = play({}, {{64, 1, "100 1100"}}, 512, "snipvoice~");
    ASSERT_TRUE(p.r.ok) << p.r.console_text();
    EXPECT_TRUE(p.r.lines_with("snipvoice~:").empty()) << p.r.console_text();
    EXPECT_EQ(p.reports, (std::vector<float>{1}));
  }
  {
    Played p = play(std::vector<float>(3, 0.5f), {{64, 1, "0 1"}}, 512);
    ASSERT_TRUE(p.r.ok) << p.r.console_text();
    EXPECT_TRUE(p.r.has_line("error: snipvoice~: tab: array too small")) << p.r.console_text();
    for (float v : p.out) ASSERT_EQ(bits(v), 0u);
  }
  {
    Patch p;
    p.samples = 1024;
    int sub = p.obj("pd sub");
    (void)sub;
    int sv = p.obj("snipvoice~ late");
    p.record(sv, 0);
    p.log(sv, 1);
    p.at(64, sv, 1, "7 7");  // length 1 while the region is empty
    p.send(512, "pd-sub", "obj 10 10 table late 1027");
    Result r = p.run();
    ASSERT_TRUE(r.ok) << r.console_text();
    ASSERT_EQ(r.logs[0].size(), 2u);
    EXPECT_EQ(r.logs[0][1].t, 576);  // after the block that played it
    EXPECT_EQ(r.logs[0][1].f[0], 0);
  }
}

// Arrays down to one entry of region, odd speeds, far cue points, the array
// resized or deleted while voices play: every read stays inside the array.
TEST(Snipvoice, ReadsStayInsideTheArray) {
  struct {
    long npoints;
    int block;
  } rows[] = {{4, 64}, {5, 1}, {6, 2}, {11, 64}, {67, 4096}, {67, 16}};
  for (auto& row : rows) {
    SCOPED_TRACE("array " + std::to_string(row.npoints) + " block " + std::to_string(row.block));
    std::vector<float> table(row.npoints);
    for (long i = 0; i < row.npoints; i++) table[i] = (float)(i + 1);
    std::vector<Msg> msgs = {{0, 0, "interrupt 1"}};
    const char* speeds[] = {"3.7", "-2.3", "0.3", "-0.125", "1", "-7"};
    for (int k = 0; k < 24; k++) {
      long t = 64 + 192 * k;
      msgs.push_back({t, 0, speeds[k % 6]});
      if (k % 5 == 2) msgs.push_back({t, 0, k % 2 ? "interp 0" : "interp 1"});
      msgs.push_back({t, 1, std::to_string(1000000007L * k % 2147483000L) + " " + std::to_string(k * 977 + 13)});
    }
    Played p = play(table, msgs, 6400, "snipvoice~ tab", row.block);
    ASSERT_TRUE(p.r.ok) << p.r.console_text();
    float peak = 0;
    for (float v : p.out) {
      ASSERT_TRUE(std::isfinite(v));
      peak = std::max(peak, std::fabs(v));
    }
    EXPECT_GT(peak, 0);
  }
  {
    // Resized smaller, too small, then larger, and deleted while playing.
    Patch p;
    p.samples = 8192;
    int sub = p.obj("pd sub");
    (void)sub;
    p.send(0, "pd-sub", "obj 10 10 table tab 4099");
    int sv = p.obj("snipvoice~ tab");
    p.record(sv, 0);
    p.log(sv, 1);
    p.at(0, sv, 0, "-0.9");
    p.at(64, sv, 1, "3000 4000");
    p.resize_at(640, "tab", 67);
    p.resize_at(1280, "tab", 3);
    p.resize_at(1920, "tab", 4);
    p.at(2048, sv, 1, "2 4000");
    p.resize_at(2560, "tab", 1027);
    p.send(3200, "pd-sub", "clear");
    p.send(3840, "pd-sub", "obj 10 10 table tab 8");
    p.at(4096, sv, 0, "2.5");
    p.at(4096, sv, 1, "1 7");
    Result r = p.run();
    ASSERT_TRUE(r.ok) << r.console_text();
    EXPECT_TRUE(r.has_line("error: snipvoice~: tab: array too small")) << r.console_text();
    EXPECT_TRUE(r.has_line("error: snipvoice~: tab: no such array")) << r.console_text();
    ASSERT_FALSE(r.logs[0].empty());
    EXPECT_EQ(r.logs[0].back().f[0], 0);  // every voice ran to its end
  }
}

// Reactions to the end notice that rebuild the signal graph: DSP switched off
// (and on again a moment later), the array resized, the next sample read
// into it with -resize. The notice leaves between blocks, so the host never
// runs a chain it has freed, and the object plays on from the array as it is
// now.
TEST(Snipvoice, EndNoticeMayRebuildTheGraph) {
  std::vector<float> first = wave_table(4096);
  first.resize(5000, 0.0f);
  std::vector<float> next = ramp_table(8192);
  for (float& v : next) v *= 1.0f / 8192;
  for (const char* reaction : {"dsp 0", "resize", "read -resize"}) {
    SCOPED_TRACE(reaction);
    Patch p;
    p.samples = 2048;
    p.table("vt", 5000, first);
    p.table("next", (long)next.size(), next);
    int sv = p.obj("snipvoice~ vt");
    p.record(sv, 0);
    int lengths = p.log(sv, 1);
    int sel = p.obj("sel 0");
    p.connect(sv, 1, sel, 0);
    int files = p.obj("soundfiler");
    // 32-bit float samples: the file holds the array's bits.
    p.at(0, files, 0, "write -bytes 4 next.wav next");
    auto to = [&](const std::string& prefix, int dest) {
      int pre = p.obj("list prepend " + prefix);
      int trim = p.obj("list trim");
      p.connect(pre, 0, trim, 0);
      p.connect(trim, 0, dest, 0);
      return pre;
    };
    std::string r = reaction;
    if (r == "dsp 0") {
      int both = p.obj("t b b");
      int pd = p.obj("s pd");
      int later = p.obj("delay 1");
      p.connect(sel, 0, both, 0);
      p.connect(both, 1, to("dsp 0", pd), 0);
      p.connect(both, 0, later, 0);
      p.connect(later, 0, to("dsp 1", pd), 0);
    } else if (r == "resize") {
      p.connect(sel, 0, to("resize 8000", p.obj("s vt")), 0);
    } else {
      p.connect(sel, 0, to("read -resize next.wav vt", files), 0);
    }
    p.at(64, sv, 1, "100 400");
    p.at(1024, sv, 1, "100 400");
    p.dump("vt");
    Result res = p.run();
    ASSERT_TRUE(res.ok) << res.console_text();
    EXPECT_EQ(sent(res.logs[lengths]), (std::vector<float>{299, 0, 299, 0}));
    const auto& now = res.arrays.at("vt");
    EXPECT_EQ(now.size(), r == "dsp 0" ? 5000u : r == "resize" ? 8000u : next.size());
    ASSERT_EQ(res.rec[0].size(), 2048u);
    // Before the reaction the first array plays; after it, the array as it is.
    Model before = model_for(first), after = model_for(now);
    std::vector<float> a(res.rec[0].begin(), res.rec[0].begin() + 1024), b(res.rec[0].begin() + 1024, res.rec[0].end());
    expect_same(a, model_output(before, {{64, 1, "100 400"}}, 1024));
    expect_same(b, model_output(after, {{0, 1, "100 400"}}, 1024));
  }
}

// The end notice leaves after the block in which its voice ended (after the
// host's whole tick for smaller blocks), at that block's logical time and
// before the next block: a cue pair sent in reply starts its voice in that
// next block. Whatever the object sends later comes after the notice, also a
// length reported before the notice's turn would have come.
TEST(Snipvoice, EndNoticeBeforeTheNextBlockAndTheNextMessage) {
  const auto table = ramp_table(4096);
  struct {
    int block;
    const char* set;  // the subpatch switched to this first
    long next;        // the first sample after the notice
    double rate;      // the subpatch's sample rate against the host's
  } rows[] = {{64, "", 384, 1},          {1, "", 384, 1}, {256, "", 512, 1}, {16, "", 384, 1},
              {64, "set 64 1 4", 512, 4}, {64, "set 128 1 0.5", 384, 0.5}};
  for (auto& row : rows) {
    SCOPED_TRACE("block " + std::to_string(row.block) + " " + row.set);
    Patch p;
    p.block = row.block;
    p.samples = 2048;
    p.table("tab", (long)table.size(), table);
    if (*row.set) p.send(0, "bt-block", row.set);
    int sv = p.obj("snipvoice~ tab");
    p.record(sv, 0);
    int lengths = p.log(sv, 1);
    // Once: the notice sends the next cue pair and closes the gate.
    int sel = p.obj("sel 0");
    int gate = p.obj("spigot 1");
    int both = p.obj("t b b");
    int shut = p.obj("f 0");
    int cue = p.obj("list append 103 204");
    p.connect(sv, 1, sel, 0);
    p.connect(sel, 0, gate, 0);
    p.connect(gate, 0, both, 0);
    p.connect(both, 1, shut, 0);
    p.connect(shut, 0, gate, 1);
    p.connect(both, 0, cue, 0);
    p.connect(cue, 0, sv, 1);
    // Logical time from the first cue pair to the notice.
    int timer = p.obj("timer");
    p.connect(sel, 0, timer, 1);
    int elapsed = p.log(timer, 0);
    p.at(0, sv, 0, "interp 0");
    p.at(256, timer, 0, "bang");
    p.at(256, sv, 1, "103 204");
    Result r = p.run();
    ASSERT_TRUE(r.ok) << r.console_text();
    EXPECT_EQ(sent(r.logs[lengths]), (std::vector<float>{100, 0, 100, 0}));
    ASSERT_EQ(r.logs[elapsed].size(), 2u);
    // The cue came between the ticks before sample 256, the notice between
    // the ticks before `next`: (next - 256) samples of the subpatch apart.
    const double ms = (row.next - 256) * 1000.0 / (44100 * row.rate);
    EXPECT_NEAR(r.logs[elapsed][0].d.at(0), ms, 1e-4);
    const auto& out = r.rec[0];
    for (long t = 256; t < 356; t++) ASSERT_EQ(out[t], (float)(100 + t - 256)) << t;
    for (long t = 356; t < row.next; t++) ASSERT_EQ(bits(out[t]), 0u) << t;
    for (long t = row.next; t < row.next + 100; t++) ASSERT_EQ(out[t], (float)(100 + t - row.next)) << t;
  }
  // A cue pair in the block after the end reports its length after the notice.
  for (int block : {64, 1, 256}) {
    SCOPED_TRACE("block " + std::to_string(block));
    const long after = (355 / std::max(block, 64) + 1) * std::max(block, 64);
    Played p = play(table, {{256, 1, "103 204"}, {after, 1, "500 600"}}, 1024, "snipvoice~ tab", block);
    ASSERT_TRUE(p.r.ok) << p.r.console_text();
    EXPECT_EQ(p.reports, (std::vector<float>{100, 0, 99, 0}));
  }
}

// An array deleted alone while both objects use it: its graph cleared by a
// message (a graph of arrays and no signal objects), which frees its words
// without a rebuild of the signal graph. From the next block on each object
// has no array, as if a dsp call had found none: the player is silent and its
// voice waits, the recorder writes nothing and its position waits. When an
// array of that name comes back (the host rebuilds the graph for it), both
// go on in it where they stopped.
TEST(Slicer, AnArrayDeletedAloneIsLetGo) {
  const long n = 8192, cue = 512, gone = 2048, back = 4096;
  const char* arrays[] = {"array tab 70003 float 0", "array tab 4099 float 0"};
  struct Row {
    const char* object;
    int block;
    int array;  // what comes back: as large, or smaller (the positions wrap into it)
  } rows[] = {{"snipvoice~", 64, 0}, {"snipvoice~", 1, 1}, {"snipvoice~", 100, 0},
              {"snipcatch~", 64, 0}, {"snipcatch~", 1, 1}, {"snipcatch~", 100, 0}};
  for (const Row& row : rows) {
    const bool player = std::string(row.object) == "snipvoice~";
    SCOPED_TRACE(std::string(row.object) + " block " + std::to_string(row.block));
    Patch p;
    p.block = row.block;
    p.samples = n;
    p.obj("pd arrays");
    p.send(0, "pd-arrays", arrays[0]);
    p.send(0, "tab", "const 0.5");
    int o = p.obj(std::string(row.object) + " tab");
    if (player) {
      p.record(o, 0);
      p.at(cue, o, 1, "3 60003");
    } else {
      p.connect(p.play(constant(n, 0.5f)), 0, o, 0);
      p.at(cue, o, 0, "start");
    }
    p.send(gone, "pd-arrays", "clear");
    p.send(back, "pd-arrays", arrays[row.array]);
    p.send(back, "tab", "const 0.25");
    p.dump_at(back, "tab");
    p.dump("tab");
    Result r = p.run();
    ASSERT_TRUE(r.ok) << r.console_text();
    EXPECT_TRUE(r.lines_with("error").empty()) << r.console_text();
    // Messages land between blocks of the subpatch or of the host's tick.
    const long b = 2 * std::max(row.block, 64);
    if (player) {
      const auto& out = r.rec[0];
      for (long t = cue + b; t < gone - b; t++) ASSERT_EQ(out[t], 0.5f) << t;
      for (long t = gone + b; t < back - b; t++) ASSERT_EQ(bits(out[t]), 0u) << t;
      for (long t = back + b; t < n; t++) ASSERT_EQ(out[t], 0.25f) << t;
    } else {
      // Written after it came back, from where the recording stopped: the
      // array's other entries keep the 0.25 they were given.
      const auto& now = r.arrays["tab"];
      long written = 0;
      for (float v : now) written += v == 0.5f;
      EXPECT_GE(written, n - back - b);
      EXPECT_LE(written, n - back + b);
    }
  }
}

// The road of a slice: snipcatch~ records a synthesized phrase, its reports
// become cue pairs for snipvoice~, and the slices play back from the array.
TEST(Slicer, RoadTest) {
  // Four plucked notes, one of them struck while the one before still rings.
  auto note = [](long n, double f, double amp) {
    std::vector<float> v(n);
    for (long i = 0; i < n; i++) v[i] = (float)(amp * std::exp(-i / 2500.0) * std::sin(2 * M_PI * f * i / 44100 + 0.4));
    return v;
  };
  std::vector<float> phrase = constant(2048, 0);
  phrase = concat(phrase, note(6000, 220, 0.5));
  phrase = concat(phrase, constant(9000, 0));
  phrase = concat(phrase, note(3500, 330, 0.3));
  phrase = concat(phrase, note(6000, 495, 0.8));  // attacked in the ringing
  phrase = concat(phrase, constant(9000, 0));
  phrase = concat(phrase, note(5000, 262, 0.6));
  phrase = concat(phrase, constant(12000, 0));
  const long samples = (long)phrase.size();

  for (const char* speed : {"1", "-1", "0.5", "1.5"}) {
    SCOPED_TRACE(std::string("speed ") + speed);
    Patch p;
    p.samples = samples;
    p.table("tab", 131075, std::vector<float>(131075, 0.0f));
    int pl = p.play(phrase);
    int sc = p.obj("snipcatch~ tab");
    int sv = p.obj("snipvoice~ tab");
    p.connect(pl, 0, sc, 0);
    // A boundary closes the slice begun at the last start: an end always, a
    // start only while recording (the state outlet still says 1 then).
    int split = p.obj("t f f");
    int gate = p.obj("spigot");
    int pair = p.obj("list prepend");
    p.connect(sc, 0, split, 0);
    p.connect(split, 1, gate, 0);
    p.connect(gate, 0, pair, 0);
    p.connect(split, 0, pair, 1);
    p.connect(sc, 1, pair, 0);
    p.connect(sc, 2, gate, 1);
    p.connect(pair, 0, sv, 1);
    p.at(0, sv, 0, "interrupt 1");
    p.at(0, sv, 0, speed);
    int cues = p.log(pair, 0);
    int lengths = p.log(sv, 1);
    p.record(sv, 0);
    p.dump("tab");
    Result r = p.run();
    ASSERT_TRUE(r.ok) << r.console_text();

    // Four slices: three end by silence, one by the attack in the ringing.
    ASSERT_EQ(r.logs[cues].size(), 4u);
    const auto& tab = r.arrays.at("tab");
    Model m = model_for(tab);
    std::vector<Msg> msgs = {{0, 0, "interrupt 1"}, {0, 0, speed}};
    Model speeds;
    speeds.speed_message(std::stof(speed));
    float sp = speeds.speed;
    for (auto& c : r.logs[cues]) {
      ASSERT_EQ(c.f.size(), 2u);
      msgs.push_back({c.t, 1, std::to_string((long)c.f[0]) + " " + std::to_string((long)c.f[1])});
      float len = ((long)c.f[1] - (long)c.f[0] - 1) / sp;
      EXPECT_GT(c.f[1], c.f[0]);
      EXPECT_GT(std::fabs(len), 2000);
    }
    auto want = model_output(m, msgs, samples);
    EXPECT_EQ(m.reports.size(), r.logs[lengths].size());
    expect_same(r.rec[0], want);
    // A voice starts inside a zero tail: its first output is silent.
    int checked = 0;
    for (size_t k = 0, v = 0; k < r.logs[lengths].size(); k++) {
      const auto& l = r.logs[lengths][k];
      if (l.f[0] == 0) continue;
      if (m.alone[v++]) {
        EXPECT_EQ(r.rec[0][l.t], 0.0f) << "voice " << k;
        checked++;
      }
    }
    EXPECT_GE(checked, 1);
    double energy = 0;
    for (float v : r.rec[0]) energy += v * v;
    EXPECT_GT(energy, 100);
  }
}

}  // namespace
