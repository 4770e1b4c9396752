// snipcatch~ inside the host: onsets, slice ends, what lands in the array, and
// that nothing is ever written outside it.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "harness.h"
#include "slicer/snipcatch.h"

namespace slicer = brisolde::slicer;

using namespace bt;

namespace {

constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();
constexpr float marker = 0.25f;  // what the array holds where nothing may write

struct Ev {
  long t;
  int outlet;  // 0 start, 1 end, 2 state
  float v;
};

std::string show(const std::vector<Ev>& ev) {
  std::string s;
  for (auto& e : ev) s += "(" + std::to_string(e.t) + " " + std::to_string(e.outlet) + " " + std::to_string(e.v) + ") ";
  return s;
}

// A tone of the given RMS; the phase keeps its samples off exact zeros.
std::vector<float> tone(long n, double rms, double freq = 430, double phase = 0.3) {
  return sine(n, freq, 44100, rms * std::sqrt(2.0), phase);
}

std::vector<float> bed(long n, unsigned seed = 11) { return noise(n, seed, 0.001f); }  // about 35 dB

// snipcatch~ on an array, its three outlets merged into one log in firing order.
struct Rig {
  Patch p;
  int sc = -1, log = -1;
  std::string array = "tab";

  Rig(const std::vector<float>& in, long npoints, int block = 64, double sr = 44100,
      const std::string& args = "tab") {
    p.block = block;
    p.sr = sr;
    p.samples = (long)in.size();
    int pl = p.play(in);
    if (npoints > 0) p.table(array, npoints, std::vector<float>(npoints, marker));
    sc = p.obj("snipcatch~" + (args.empty() ? std::string() : " " + args));
    p.connect(pl, 0, sc, 0);
    int merge = p.obj("t a");
    for (int k = 0; k < 3; k++) {
      int tag = p.obj("list prepend " + std::to_string(k));
      p.connect(sc, k, tag, 0);
      p.connect(tag, 0, merge, 0);
    }
    log = p.log(merge, 0);
    p.dump(array);
  }
  void at(long t, const std::string& msg) { p.at(t, sc, 0, msg); }
  // A message whose float argument is NaN (inf times 0 inside the patch).
  void at_nan(long t, const std::string& selector) {
    int src = p.obj("* 0");
    int pre = p.obj("list prepend " + selector);
    int trim = p.obj("list trim");
    p.connect(src, 0, pre, 0);
    p.connect(pre, 0, trim, 0);
    p.connect(trim, 0, sc, 0);
    p.at(t, src, 0, "1e400");  // infinite in a host of doubles too
  }
};

std::vector<Ev> events(const Result& r, int log) {
  std::vector<Ev> ev;
  for (auto& l : r.logs[log])
    if (l.f.size() == 2) ev.push_back({l.t, (int)l.f[0], l.f[1]});
  return ev;
}

void expect_events(const std::vector<Ev>& got, const std::vector<Ev>& want) {
  ASSERT_EQ(got.size(), want.size()) << "got " << show(got) << "\nwant " << show(want);
  for (size_t i = 0; i < want.size(); i++) {
    EXPECT_EQ(got[i].t, want[i].t) << i << ": " << show(got);
    EXPECT_EQ(got[i].outlet, want[i].outlet) << i << ": " << show(got);
    EXPECT_EQ(got[i].v, want[i].v) << i << ": " << show(got);
  }
}

// The host's power-to-dB conversion.
float powtodb_ref(float f) {
  if (f <= 0) return 0;
  float v = (float)(100 + 10. / 2.302585092994 * std::log(f));
  return v < 0 ? 0 : v;
}

// Envelope after every block: level in dB, decayed peak hold.
std::vector<float> envelope(const std::vector<float>& in, int n, float decay) {
  std::vector<float> env;
  float e = 0, oneovern = 1.0f / (float)n;
  for (size_t b = 0; b + n <= in.size(); b += n) {
    float s = 0;
    for (int k = 0; k < n; k++) s += in[b + k] * in[b + k];
    float level = powtodb_ref(s * oneovern);
    float d = e * decay;
    if (brisolde::is_big_or_small(d)) d = 0;
    e = level > d ? level : d;
    env.push_back(e);
  }
  return env;
}

// The block in which a recording triggered in block b0 ends by silence.
long end_block(const std::vector<float>& in, int n, double sr, long b0, float silence = 55) {
  float decay = slicer::decay_factor((float)sr, 1.0f / (float)n, 150);
  auto env = envelope(in, n, decay);
  long first = b0 + slicer::holdoff_blocks((float)sr, n);
  for (long b = first; b < (long)env.size(); b++)
    if (env[b] < silence) return b;
  return -1;
}

// The first sign change in samples [from, from + n), as the recorder sees it.
long first_crossing(const std::vector<float>& in, long from, int n) {
  for (long t = from; t < from + n; t++)
    if (in[t - 1] * in[t] < 0) return t;
  return -1;
}

std::vector<float> fadeout() {
  std::vector<float> f(slicer::fadeout_length);
  slicer::fill_fadeout(f.data());
  return f;
}

// Entries P - 64 to P - 1 hold `raw` (table entry k from input sample k + base)
// faded with the fade-out table.
void expect_zero_tail(const std::vector<float>& tab, long P, const std::vector<float>& in, long base) {
  auto fade = fadeout();
  for (int j = 0; j < slicer::fadeout_length; j++) {
    long k = P - 64 + j;
    float want = in[k + base] * fade[j];
    ASSERT_EQ(bits(tab[k]), bits(want)) << "entry " << k << " before boundary " << P;
  }
  for (long k = P - 8; k < P; k++) EXPECT_EQ(tab[k], 0.0f) << k;  // -0 after a negative sample
}

// A recording out of idle of the slice that ends at P, from table entry 0 on
// (which holds input sample `base`): the block before the onset faded in,
// then every input sample as it came, the zero tail, and nothing written
// after P in a region of `size`.
void expect_recording(const std::vector<float>& tab, int N, long P, long size, const std::vector<float>& in, long base) {
  {
    HostFloatMode mode;
    for (int i = 0; i < N; i++)
      ASSERT_EQ(bits(tab[i]), bits(slicer::fadein_gain(N, i) * in[base + i])) << "fade-in entry " << i;
  }
  for (long k = N; k < P - 64; k++) ASSERT_EQ(bits(tab[k]), bits(in[base + k])) << "entry " << k;
  expect_zero_tail(tab, P, in, base);
  for (long k = P; k < size; k++) ASSERT_EQ(tab[k], marker) << "entry " << k << " was never recorded";
}

TEST(Snipcatch, Banner) {
  Rig rig(constant(64, 0), 1027);
  Result r = rig.p.run();
  ASSERT_TRUE(r.ok) << r.console_text();
  auto lines = r.lines_with("[snipcatch~]");
  ASSERT_EQ(lines.size(), 1u) << r.console_text();
  EXPECT_EQ(lines[0], "[snipcatch~] version 1.0 written by Brisolde");
}

// A tone after a quiet bed: one onset written from entry 0 (the block before
// it faded in), reported after its block as position then state; the end
// comes when the envelope has decayed below 55 dB, about 56 ms after the tone,
// with the zero tail before it.
TEST(Snipcatch, ToneAfterSilence) {
  struct {
    int block;
    double sr;
  } rows[] = {{64, 44100}, {256, 48000}, {32, 44100}};
  for (auto& row : rows) {
    const int N = row.block;
    SCOPED_TRACE("block " + std::to_string(N) + " sr " + std::to_string((int)row.sr));
    auto in = concat(concat(bed(4096), tone(8192, 0.1)), bed(8192, 12));
    Rig rig(in, 16400, N, row.sr);
    Result r = rig.p.run();
    ASSERT_TRUE(r.ok) << r.console_text();
    const long b0 = 4096 / N, base = 4096 - N;  // table entry 0 holds input sample `base`
    const long be = end_block(in, N, row.sr, b0);
    ASSERT_GT(be, 0);
    const long t0 = (b0 + 1) * N, te = (be + 1) * N, P = te - base;
    expect_events(events(r, rig.log), {{t0, 0, 0}, {t0, 2, 1}, {te, 1, (float)P}, {te, 2, 0}});
    double ms = (te - 12288) * 1000.0 / row.sr;
    EXPECT_GT(ms, 52);
    EXPECT_LT(ms, 62);

    const auto& tab = r.arrays.at("tab");
    ASSERT_EQ(tab.size(), 16400u);
    expect_recording(tab, N, P, 16384, in, base);
    for (int k = 0; k < 3; k++) EXPECT_EQ(bits(tab[16384 + k]), bits(tab[k])) << "guard " << k;
    for (long k = 16387; k < 16400; k++) ASSERT_EQ(tab[k], marker) << k;
  }
}

// The first block that counts as an onset for a recorder idle from the start.
long onset_block(const std::vector<float>& in, int n) {
  float e = 0, oneovern = 1.0f / (float)n, decay = slicer::decay_factor(44100, oneovern, 150);
  for (size_t b = 0; b + n <= in.size(); b += n) {
    float s = 0;
    for (int k = 0; k < n; k++) s += in[b + k] * in[b + k];
    float level = powtodb_ref(s * oneovern);
    if (level > 70 && level - e > 6) return (long)(b / n);
    float d = e * decay;
    if (brisolde::is_big_or_small(d)) d = 0;
    e = level > d ? level : d;
  }
  return -1;
}

// The pre-buffer is a ring of two blocks at every block size: in a subpatch
// of any [block~ N] the block before the onset, faded in, then the onset
// block itself reach the array, followed by the rest of the recording.
void onset_block_lands(int N) {
  // The tone starts inside a block, on a bed that keeps the ring busy.
  auto in = concat(concat(bed(4099), tone(8192, 0.1, 610)), bed(8192, 12));
  Rig rig(in, 16400, N);
  Result r = rig.p.run();
  ASSERT_TRUE(r.ok) << r.console_text();
  const long b0 = onset_block(in, N);
  ASSERT_GT(b0, 0);
  const long base = (b0 - 1) * N;  // table entry 0 holds input sample `base`
  const long be = end_block(in, N, 44100, b0);
  ASSERT_GT(be, 0);
  const long P = (be + 1) * N - base;
  auto ev = events(r, rig.log);
  ASSERT_EQ(ev.size(), 4u) << show(ev);
  EXPECT_EQ(ev[0].outlet, 0);
  EXPECT_EQ(ev[0].v, 0);
  EXPECT_EQ(ev[2].outlet, 1);
  EXPECT_EQ(ev[2].v, (float)P);
  if (N >= 64) {
    EXPECT_EQ(ev[0].t, (b0 + 1) * N);
    EXPECT_EQ(ev[2].t, (be + 1) * N);
  }
  const auto& tab = r.arrays.at("tab");
  ASSERT_EQ(tab.size(), 16400u);
  expect_recording(tab, N, P, 16384, in, base);
}

TEST(Snipcatch, OnsetBlockAtEveryBlockSize) {
  for (int N : {6, 1, 3, 5, 7, 12, 100, 1000}) {
    SCOPED_TRACE("block " + std::to_string(N));
    onset_block_lands(N);
  }
}

// A louder attack after the hold-off starts a new slice at the first zero
// crossing of the block before it; the old slice gets no end of its own.
TEST(Snipcatch, SecondAttackCutsAtTheEarlierZeroCrossing) {
  auto in = concat(concat(bed(4096), tone(4096, 0.1)), tone(4096, 0.5, 700, 1.1));
  in = concat(in, bed(8192, 5));
  Rig rig(in, 16387);
  Result r = rig.p.run();
  ASSERT_TRUE(r.ok) << r.console_text();
  const long base = 4032;
  long tc = first_crossing(in, 8192 - 64, 64);
  ASSERT_GT(tc, 0);
  const long zc = tc - base;
  const long be = end_block(in, 64, 44100, 128);
  const long te = (be + 1) * 64;
  expect_events(events(r, rig.log),
                {{4160, 0, 0}, {4160, 2, 1}, {8256, 0, (float)zc}, {8256, 2, 1}, {te, 1, (float)(te - base)}, {te, 2, 0}});
  const auto& tab = r.arrays.at("tab");
  expect_zero_tail(tab, zc, in, base);
  expect_zero_tail(tab, te - base, in, base);
  // From the crossing on the new slice is as recorded.
  for (long k = zc; k < te - base - 64; k++) ASSERT_EQ(bits(tab[k]), bits(in[base + k])) << k;
}

// In the trigger's block and the 48 after it neither attacks nor silence are
// detected; a start request is.
TEST(Snipcatch, HoldoffShutsDetectionButNotStart) {
  // Two loud blocks, then the bed: the envelope is below 55 dB from block 104
  // on, but the end waits for block 113, the 49th after the trigger.
  auto in = concat(concat(bed(4096), tone(128, 0.1)), bed(8192, 3));
  {
    Rig rig(in, 16387);
    Result r = rig.p.run();
    ASSERT_TRUE(r.ok) << r.console_text();
    auto env = envelope(in, 64, slicer::decay_factor(44100, 1.0f / 64, 150));
    ASSERT_LT(env[105], 55);  // silence was there during the hold-off
    expect_events(events(r, rig.log), {{4160, 0, 0}, {4160, 2, 1}, {114 * 64, 1, 114 * 64 - 4032}, {114 * 64, 2, 0}});
  }
  {
    // A much louder burst in block 84 is ignored; a start in block 94 is not,
    // and it restarts the hold-off.
    auto loud = in;
    auto burst = tone(128, 0.5, 900);
    for (int k = 0; k < 128; k++) loud[84 * 64 + k] = burst[k];
    Rig rig(loud, 16387);
    rig.at(94 * 64, "start");
    Result r = rig.p.run();
    ASSERT_TRUE(r.ok) << r.console_text();
    long tc = first_crossing(loud, 93 * 64, 64);
    ASSERT_GT(tc, 0);
    long be = end_block(loud, 64, 44100, 94);
    ASSERT_EQ(be, 94 + 49);
    expect_events(events(r, rig.log), {{4160, 0, 0},
                                       {4160, 2, 1},
                                       {95 * 64, 0, (float)(tc - 4032)},
                                       {95 * 64, 2, 1},
                                       {(be + 1) * 64, 1, (float)((be + 1) * 64 - 4032)},
                                       {(be + 1) * 64, 2, 0}});
  }
}

// A slice out of idle starts where the last one ended; after reset at entry 0.
TEST(Snipcatch, NextSliceStartsAtTheEndOrAfterResetAtZero) {
  auto in = concat(concat(bed(4096), tone(128, 0.1)), bed(8064, 3));
  in = concat(in, tone(2048, 0.1, 500));  // second onset at 12288
  in = concat(in, bed(4096, 4));
  const long end1 = 114 * 64 - 4032;
  for (bool reset : {false, true}) {
    SCOPED_TRACE(reset ? "reset" : "no reset");
    Rig rig(in, 16387);
    if (reset) rig.at(8000, "reset");
    Result r = rig.p.run();
    ASSERT_TRUE(r.ok) << r.console_text();
    auto ev = events(r, rig.log);
    ASSERT_GE(ev.size(), 6u) << show(ev);
    EXPECT_EQ(ev[2].v, (float)end1);
    const long start2 = reset ? 0 : end1;
    EXPECT_EQ(ev[4].t, 12288 + 64);
    EXPECT_EQ(ev[4].outlet, 0);
    EXPECT_EQ(ev[4].v, (float)start2);
    const auto& tab = r.arrays.at("tab");
    // The onset block lands right after the faded-in block before it.
    for (long k = 0; k < 64; k++) ASSERT_EQ(bits(tab[start2 + 64 + k]), bits(in[12288 + k])) << k;
    EXPECT_LT(std::fabs(tab[start2]), 1e-12f);
  }
}

// Every message clamps its argument; each row is seen in what the recorder does.
TEST(Snipcatch, MessagesClamp) {
  auto dc = [](double db, long n) { return constant(n, (float)std::pow(10.0, (db - 100) / 20)); };
  // Steps: a 75 dB block level, then 75 + rise; tau 0 makes the envelope the
  // previous block's level, and a silence threshold of 0 never ends.
  auto steps = [&](double rise) { return concat(concat(dc(75, 80 * 64), dc(75 + rise, 20 * 64)), constant(100 * 64, 0)); };
  auto toneburst = concat(concat(constant(4096, 0), tone(6400, 0.1)), constant(6400, 0));
  auto quiet = concat(constant(4096, 0), bed(4096));
  const long tone_end = 4096 + 6400;
  const long default_end = (end_block(toneburst, 64, 44100, 64) + 1) * 64;
  struct Row {
    const char* name;
    std::vector<float> in;
    std::vector<std::string> msgs;
    std::vector<std::pair<long, int>> want;  // (time, outlet) of every position report
  } rows[] = {
      {"step 0.5 is 1: 0.7 dB is not enough", steps(0.7), {"timeconstant 0", "silencethresh -3", "attackstep 0.5"}, {{64, 0}}},
      {"step 0.5 is 1: 1.2 dB is", steps(1.2), {"timeconstant 0", "silencethresh -3", "attackstep 0.5"}, {{64, 0}, {81 * 64, 0}}},
      {"step 1.1 takes 1.2 dB", steps(1.2), {"timeconstant 0", "silencethresh -3", "attackstep 1.1"}, {{64, 0}, {81 * 64, 0}}},
      {"step 1.3 does not", steps(1.2), {"timeconstant 0", "silencethresh -3", "attackstep 1.3"}, {{64, 0}}},
      {"default step 6", steps(1.2), {"timeconstant 0", "silencethresh -3"}, {{64, 0}}},
      {"silence threshold 0.5 ends", steps(0.7), {"timeconstant 0", "silencethresh 0.5", "attackstep 0.5"}, {{64, 0}, {101 * 64, 1}}},
      {"timeconstant -20 is 0", toneburst, {"timeconstant -20"}, {{4160, 0}, {tone_end + 64, 1}}},
      {"timeconstant 0", toneburst, {"timeconstant 0"}, {{4160, 0}, {tone_end + 64, 1}}},
      {"default timeconstant", toneburst, {}, {{4160, 0}, {default_end, 1}}},
      {"attackthresh 90", toneburst, {"attackthresh 90"}, {}},
      {"attackthresh 78", toneburst, {"attackthresh 78"}, {{4160, 0}, {default_end, 1}}},
      // The bed is below the silence threshold: the slice ends with the hold-off.
      {"attackthresh -3 is 0", quiet, {"attackthresh -3"}, {{4160, 0}, {114 * 64, 1}}},
      {"attackthresh 30", quiet, {"attackthresh 30"}, {{4160, 0}, {114 * 64, 1}}},
      {"attackthresh 40", quiet, {"attackthresh 40"}, {}},
      {"default attackthresh", quiet, {}, {}},
      {"silencethresh 90 ends after the hold-off", toneburst, {"silencethresh 90"}, {{4160, 0}, {114 * 64, 1}}},
  };
  for (auto& row : rows) {
    SCOPED_TRACE(row.name);
    Rig rig(row.in, 16387);
    for (auto& m : row.msgs) rig.at(0, m);
    Result r = rig.p.run();
    ASSERT_TRUE(r.ok) << r.console_text();
    std::vector<std::pair<long, int>> got;
    for (auto& e : events(r, rig.log))
      if (e.outlet != 2) got.push_back({e.t, e.outlet});
    EXPECT_EQ(got, row.want) << show(events(r, rig.log));
  }
}

// NaN for any of the four parameters leaves it as it was.
TEST(Snipcatch, NanArgumentsAreIgnored) {
  auto in = concat(concat(bed(4096), tone(4096, 0.1)), bed(8192, 2));
  Rig plain(in, 16387), spoilt(in, 16387);
  for (const char* sel : {"attackstep", "attackthresh", "silencethresh", "timeconstant"}) spoilt.at_nan(0, sel);
  Result a = plain.p.run(), b = spoilt.p.run();
  ASSERT_TRUE(a.ok && b.ok) << b.console_text();
  auto ea = events(a, plain.log);
  ASSERT_EQ(ea.size(), 4u) << show(ea);
  expect_events(events(b, spoilt.log), ea);
  EXPECT_EQ(first_difference(a.arrays.at("tab"), b.arrays.at("tab")), -1);
}

// NaN, infinities, huge and tiny samples land as 0: in the faded-in block
// before the onset, in the onset block and in every recorded block.
TEST(Snipcatch, HostileSamplesAreWrittenAsZero) {
  auto in = noise(64 * 6, 21, 0.3f);
  const struct {
    long t;
    float v;
  } put[] = {{0, nan},       {5, 1e30f},     {9, 1e-30f},     {13, 3e19f},   {17, 2.2e-19f}, {21, -inf},
             {64 + 3, inf},  {64 + 7, -inf}, {64 + 11, 1e-40f}, {64 + 15, -3e19f}, {64 + 19, nan},
             {128 + 1, nan}, {128 + 4, -1e20f}, {128 + 6, 1e-25f}, {128 + 8, 1e19f}, {200, inf}, {255, -1e-38f}};
  for (auto& p : put) in[p.t] = p.v;
  Rig rig(in, 1027);
  rig.at(64, "start");
  Result r = rig.p.run();
  ASSERT_TRUE(r.ok) << r.console_text();
  auto ev = events(r, rig.log);
  ASSERT_GE(ev.size(), 2u);
  EXPECT_EQ(ev[0].t, 128);
  EXPECT_EQ(ev[0].v, 0);
  const auto& tab = r.arrays.at("tab");
  HostFloatMode mode;
  for (long k = 0; k < (long)in.size(); k++) {
    float s = in[k];
    float want = brisolde::is_big_or_small(s) ? 0.0f : (k < 64 ? slicer::fadein_gain(64, (int)k) * s : s);
    ASSERT_EQ(bits(tab[k]), bits(want)) << "entry " << k << " from " << s;
  }
  for (int k = 0; k < 3; k++) EXPECT_EQ(bits(tab[1024 + k]), bits(tab[k])) << "guard " << k;
  EXPECT_EQ(bits(tab[13]), bits(slicer::fadein_gain(64, 13) * 3e19f));  // big but not huge: kept
}

// After every block that wrote the array, the guard entries repeat entries 0
// to 2, faded and cleaned alike; nothing past them is touched. A 64-entry
// region puts every fade across entry 0.
TEST(Snipcatch, GuardEntriesMirrorTheRegionStart) {
  std::vector<float> in;
  for (int i = 0; i < 8; i++) {
    auto t = tone(400 + 37 * i, 0.1, 300 + 50 * i);
    for (size_t k = 0; k < t.size(); k += 97) t[k] = nan;
    in = concat(concat(in, t), constant(3000 + 111 * i, 0));
  }
  for (int block : {1, 2, 16, 64}) {
    SCOPED_TRACE("block " + std::to_string(block));
    Rig rig(in, 72, block);
    for (int k = 0; k < 12; k++) rig.at(1500 + 2500 * k, "start");
    for (long t = 160; t < (long)in.size(); t += 160) rig.p.dump_at(t, "tab");
    Result r = rig.p.run();
    ASSERT_TRUE(r.ok) << r.console_text();
    int written = 0;
    for (auto& [name, tab] : r.arrays) {
      ASSERT_EQ(tab.size(), 72u) << name;
      for (int k = 0; k < 3; k++) ASSERT_EQ(bits(tab[64 + k]), bits(tab[k])) << name << " guard " << k;
      for (int k = 67; k < 72; k++) ASSERT_EQ(tab[k], marker) << name << " entry " << k;
      for (int k = 0; k < 67; k++) ASSERT_FALSE(std::isnan(tab[k])) << name << " entry " << k;
      if (tab[0] != marker) written++;
    }
    EXPECT_GT(written, 10);
    for (auto& e : events(r, rig.log))
      if (e.outlet != 2) {
        EXPECT_TRUE(e.v >= 0 && e.v < 64) << e.v;
      }
  }
}

TEST(Snipcatch, ArrayErrorsLeaveTheObjectWorking) {
  auto in = concat(constant(640, 0), tone(640, 0.1));
  {
    Rig rig(in, 0, 64, 44100, "nosuch");
    rig.at(0, "start");
    rig.at(300, "draw");
    Result r = rig.p.run();
    ASSERT_TRUE(r.ok) << r.console_text();
    EXPECT_TRUE(r.has_line("error: snipcatch~: nosuch: no such array")) << r.console_text();
    EXPECT_TRUE(r.has_line("error: consistency check failed: snipcatch~ redraw")) << r.console_text();
    EXPECT_TRUE(events(r, rig.log).empty());
  }
  {
    Rig rig(in, 0, 64, 44100, "");
    Result r = rig.p.run();
    ASSERT_TRUE(r.ok) << r.console_text();
    EXPECT_TRUE(r.lines_with("snipcatch~:").empty()) << r.console_text();
  }
  {
    // Three elements leave no room for the guard entries.
    Rig rig(in, 3);
    rig.at(0, "start");
    Result r = rig.p.run();
    ASSERT_TRUE(r.ok) << r.console_text();
    EXPECT_TRUE(r.has_line("error: snipcatch~: tab: array too small")) << r.console_text();
    EXPECT_TRUE(events(r, rig.log).empty());
    EXPECT_EQ(r.arrays.at("tab"), std::vector<float>(3, marker));
  }
  {
    // A start waits while there is no array and happens in the first block
    // after one appears.
    Rig rig(in, 0, 64, 44100, "late");
    int sub = rig.p.obj("pd sub");
    (void)sub;
    rig.at(0, "start");
    rig.p.send(512, "pd-sub", "obj 10 10 table late 1027");
    rig.p.dump("late");
    Result r = rig.p.run();
    ASSERT_TRUE(r.ok) << r.console_text();
    EXPECT_TRUE(r.has_line("error: snipcatch~: late: no such array")) << r.console_text();
    expect_events(events(r, rig.log), {{576, 0, 0}, {576, 2, 1}});
  }
}

// Regions smaller than a block, down to one entry: every write wraps inside
// the region, every reported position lies in it, and the arrays, exactly as
// long as region and guards, are never overrun.
TEST(Snipcatch, RegionsSmallerThanTheBlock) {
  struct {
    long npoints;
    int block;
  } rows[] = {{67, 256}, {67, 4096}, {4, 64}, {5, 1}, {6, 2}, {19, 64}, {35, 128}, {1030, 2048}};
  std::vector<float> in;
  for (int i = 0; i < 4; i++) in = concat(concat(in, tone(3000, 0.2, 310 + 40 * i)), constant(9000, 0));
  for (auto& row : rows) {
    SCOPED_TRACE("array " + std::to_string(row.npoints) + " block " + std::to_string(row.block));
    const long size = slicer::region_size(row.npoints);
    Rig rig(in, row.npoints, row.block);
    for (long t = 500; t < (long)in.size(); t += 7000) rig.at(t, "start");
    Result r = rig.p.run();
    ASSERT_TRUE(r.ok) << r.console_text();
    const auto& tab = r.arrays.at("tab");
    ASSERT_EQ((long)tab.size(), row.npoints);
    for (int k = 0; k < 3; k++) EXPECT_EQ(bits(tab[size + k]), bits(tab[k & (size - 1)])) << "guard " << k;
    for (long k = size + 3; k < row.npoints; k++) EXPECT_EQ(tab[k], marker) << k;
    auto ev = events(r, rig.log);
    EXPECT_GE(ev.size(), 8u);
    for (auto& e : ev)
      if (e.outlet != 2) {
        EXPECT_TRUE(e.v >= 0 && e.v < size) << e.v;
      }
  }
}

// The array shrinks under a running recording: the kept positions wrap into
// the new region. Too small for a while, it pauses the recorder with an error;
// grown again, recording goes on in the larger region.
TEST(Snipcatch, ArrayResizedWhileRecording) {
  auto in = concat(concat(bed(4096), tone(20000, 0.1)), bed(12000, 8));
  Rig rig(in, 4099);
  rig.p.resize_at(4096 + 45 * 64, "tab", 1027);  // the write position is 2944 here
  rig.p.resize_at(12000, "tab", 3);
  rig.p.resize_at(14000, "tab", 2051);
  rig.p.dump_at(11968, "tab");
  Result r = rig.p.run();
  ASSERT_TRUE(r.ok) << r.console_text();
  EXPECT_TRUE(r.has_line("error: snipcatch~: tab: array too small")) << r.console_text();
  auto ev = events(r, rig.log);
  ASSERT_EQ(ev.size(), 4u) << show(ev);
  EXPECT_EQ(ev[0].v, 0);
  EXPECT_EQ(ev[2].outlet, 1);
  EXPECT_TRUE(ev[2].v >= 0 && ev[2].v < 2048) << ev[2].v;
  // While it was 1027 long, the recording went on in the 1024-entry region.
  const auto& mid = r.arrays.at("tab@11968");
  ASSERT_EQ(mid.size(), 1027u);
  const long w = (2944 + (11968 - 6976)) & 1023;  // where the next block goes
  for (long k = 1; k <= 512; k++) {
    long e = (w - k) & 1023;
    ASSERT_EQ(bits(mid[e]), bits(in[11968 - k])) << "entry " << e;
  }
  for (int k = 0; k < 3; k++) EXPECT_EQ(bits(mid[1024 + k]), bits(mid[k]));
  const auto& tab = r.arrays.at("tab");
  ASSERT_EQ(tab.size(), 2051u);
  for (int k = 0; k < 3; k++) EXPECT_EQ(bits(tab[2048 + k]), bits(tab[k]));
  long P = (long)ev[2].v;
  for (long k = P - 8; k < P; k++) EXPECT_EQ(tab[k & 2047], 0.0f) << k;
}

// A slice ends beyond what a later, smaller array holds: the next slice out
// of idle starts at that position wrapped into the new region.
TEST(Snipcatch, KeptPositionsWrapIntoAShrunkRegion) {
  auto in = concat(concat(bed(4096), tone(3008, 0.1)), bed(6016, 8));
  in = concat(in, tone(2048, 0.1, 520));  // from 13120
  in = concat(in, bed(4096, 9));
  Rig rig(in, 4099);
  rig.p.resize_at(12000, "tab", 1027);
  rig.p.dump_at(13184, "tab");
  Result r = rig.p.run();
  ASSERT_TRUE(r.ok) << r.console_text();
  auto ev = events(r, rig.log);
  ASSERT_GE(ev.size(), 6u) << show(ev);
  const long end1 = (long)ev[2].v;
  ASSERT_GT(end1, 1024);
  EXPECT_EQ(ev[4].t, 13184);
  EXPECT_EQ(ev[4].v, (float)(end1 & 1023));
  const auto& tab = r.arrays.at("tab@13184");  // right after the onset block
  ASSERT_EQ(tab.size(), 1027u);
  for (long k = 0; k < 64; k++) ASSERT_EQ(bits(tab[((end1 & 1023) + 64 + k) & 1023]), bits(in[13120 + k])) << k;
}

// The array is deleted under a running recording and created again.
TEST(Snipcatch, ArrayDeletedWhileRecording) {
  auto in = concat(concat(bed(4096), tone(12000, 0.1)), bed(8000, 8));
  Rig rig(in, 0);
  int sub = rig.p.obj("pd sub");
  (void)sub;
  rig.p.send(0, "pd-sub", "obj 10 10 table tab 4099");
  rig.p.send(8000, "pd-sub", "clear");
  rig.p.send(10000, "pd-sub", "obj 10 10 table tab 1027");
  Result r = rig.p.run();
  ASSERT_TRUE(r.ok) << r.console_text();
  EXPECT_TRUE(r.has_line("error: snipcatch~: tab: no such array")) << r.console_text();
  auto ev = events(r, rig.log);
  ASSERT_EQ(ev.size(), 4u) << show(ev);
  EXPECT_TRUE(ev[2].v >= 0 && ev[2].v < 1024) << ev[2].v;
  const auto& tab = r.arrays.at("tab");
  ASSERT_EQ(tab.size(), 1027u);
  for (int k = 0; k < 3; k++) EXPECT_EQ(bits(tab[1024 + k]), bits(tab[k]));
}

// draw stops a recording at once, with no report and no fade; the next slice
// out of idle reports the position where writing goes on.
TEST(Snipcatch, DrawStopsAndTheNextSliceStartsWhereWritingGoesOn) {
  auto in = concat(concat(bed(4096), tone(2048, 0.1)), bed(2048, 8));
  in = concat(in, tone(2048, 0.5, 600));
  in = concat(in, bed(6000, 9));
  Rig rig(in, 16387);
  rig.at(4096 + 20 * 64, "draw");
  Result r = rig.p.run();
  ASSERT_TRUE(r.ok) << r.console_text();
  EXPECT_TRUE(r.lines_with("redraw").empty()) << r.console_text();
  const long P = 128 + 19 * 64;  // 19 blocks after the onset pair
  auto ev = events(r, rig.log);
  ASSERT_GE(ev.size(), 4u) << show(ev);
  expect_events({ev[0], ev[1], ev[2], ev[3]}, {{4160, 0, 0}, {4160, 2, 1}, {8256, 0, (float)P}, {8256, 2, 1}});
  const auto& tab = r.arrays.at("tab");
  // No fade where the recording was cut; the new slice follows right after.
  for (long k = P - 64; k < P; k++) ASSERT_EQ(bits(tab[k]), bits(in[4032 + k])) << k;
  for (long k = 0; k < 64; k++) ASSERT_EQ(bits(tab[P + 64 + k]), bits(in[8192 + k])) << k;
}

}  // namespace
