// The six tuned reverb stages inside the real host: banners, published
// impulse responses, controls through messages and inlets, the test lines,
// hostile input, block sizes, shared vectors and DSP restarts. The host's
// output is also compared bit for bit with the host-free stage run in the
// test (the stages stay clear of denormals: the offsets keep them up).

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "harness.h"
#include "reverb/mutetines.h"
#include "reverb/smear.h"
#include "reverb/tines.h"

using namespace bt;
using namespace brisolde::reverb;

namespace {

constexpr float inf = std::numeric_limits<float>::infinity();
// Unqualified nan inside this namespace means this constant, which hides the C library function of
// the same name.
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

using Signal = std::vector<float>;

// A control change for the host-free run, applied before the block at t.
struct Control {
  long t;
  std::string sel;  // "decay" or "tone"
  float v;
};

// The host-free stage of an object, in blocks of 64.
Signal reference(const std::string& object, const Signal& in, const std::vector<Control>& controls = {}) {
  // Controls must be sorted by t, because next only moves forward. One whose time falls inside a
  // block takes effect at that block's start: t = 3000 is applied before samples 2944 to 3007.
  auto go = [&](auto& state, auto apply) {
    Signal out(in.size());
    size_t next = 0;
    for (size_t i = 0; i < in.size(); i += 64) {
      while (next < controls.size() && controls[next].t < (long)(i + 64)) apply(state, controls[next++]);
      // The final block may be short: 6000 samples make 93 full blocks and one of 48.
      run(state, in.data() + i, out.data() + i, (int)std::min<size_t>(64, in.size() - i), brisolde::cpu::wide());
    }
    return out;
  };
  auto tines = [&](auto& s) {
    init(s);
    // The selector is not looked at, so every control listed for a tines object acts as a decay.
    return go(s, [](auto& st, const Control& c) { set_decay(st, c.v); });
  };
  auto mutetines = [&](auto& s) {
    init(s);
    return go(s, [](auto& st, const Control& c) {
      // Any selector other than "decay" sets the tone, so a misspelt one would not be noticed
      // here.
      if (c.sel == "decay") set_decay(st, c.v);
      else set_tone(st, c.v);
    });
  };
  // There is no init step and controls are dropped; the state starts as make_unique
  // value-initialises it.
  auto smear = [&](auto& s) { return go(s, [](auto&, const Control&) {}); };
  // The temporary unique_ptr lives until the end of the return expression, so the state reference
  // stays valid for the whole run.
  if (object == "tinesL~") return tines(*std::make_unique<tines_state<left_tuning>>());
  if (object == "tinesR~") return tines(*std::make_unique<tines_state<right_tuning>>());
  if (object == "mutetinesL~") return mutetines(*std::make_unique<mutetines_state<left_tuning>>());
  if (object == "mutetinesR~") return mutetines(*std::make_unique<mutetines_state<right_tuning>>());
  if (object == "smearL~") return smear(*std::make_unique<smear_state<left_tuning>>());
  if (object == "smearR~") return smear(*std::make_unique<smear_state<right_tuning>>());
  // This marks the test as failed without stopping it; the caller goes on with an empty signal.
  ADD_FAILURE() << "no reference for " << object;
  return {};
}

// Each name here must also be known to reference(), since several tests pass the whole list to it.
const char* const objects[] = {"tinesL~", "tinesR~", "mutetinesL~", "mutetinesR~", "smearL~", "smearR~"};

Result run1(const std::string& object, const Signal& in, int block = 64, std::vector<Case::M> msgs = {},
            bool separate = true) {
  Case c;
  c.object = object;
  c.in = {in};
  c.block = block;
  c.msgs = std::move(msgs);
  c.separate = separate;
  return run_object(c);
}

// Noise, a burst of huge, infinite and NaN samples, then a tail of silence.
Signal test_signal(long noise_len = 6000, long total = 16384) {
  // noise_len must be at least 1004, as samples 1000 to 1003 are overwritten before the resize.
  Signal in = bt::noise(noise_len, 3);
  in[1000] = inf;
  in[1001] = nan;
  in[1002] = -inf;
  in[1003] = 3e30f;
  in.resize(total, 0.0f);
  return in;
}

TEST(ReverbStages, BannersAndACleanConsole) {
  for (const char* o : objects) {
    Result r = run1(o, impulse(64));
    ASSERT_TRUE(r.ok) << r.console_text();
    std::string name(o);
    EXPECT_TRUE(r.has_line("[" + name + "] version 1.0 by Brisolde, based on Talvenor's freeverb")) << r.console_text();
    EXPECT_TRUE(r.lines_with("error").empty()) << r.console_text();
  }
}

TEST(ReverbStages, PublishedImpulseResponses) {
  struct {
    const char* object;
    std::vector<std::pair<long, float>> values;  // every nonzero sample before `upto`
    // First index not checked. For the tines it is one past the shortest comb's second echo, which
    // has been through the feedback once: 2 x 1116 = 2232, height 0.015 x 0.84, so 2233. smearL~
    // stops short of 675 = 3 x 225, the next multiple of its shortest delay.
    long upto;
  } cases[] = {
      {"tinesL~",
       {{1116, 0.015f}, {1188, 0.015f}, {1277, 0.015f}, {1356, 0.015f}, {1422, 0.015f}, {1491, 0.015f},
        {1557, 0.015f}, {1617, 0.015f}, {2232, 0.015f * 0.84f}},
       2233},
      {"tinesR~",
       {{1139, 0.015f}, {1211, 0.015f}, {1300, 0.015f}, {1379, 0.015f}, {1445, 0.015f}, {1514, 0.015f},
        {1580, 0.015f}, {1640, 0.015f}, {2278, 0.015f * 0.84f}},
       2279},
      {"smearL~",
       {{0, 1.0f}, {225, -1.0f}, {341, -1.0f}, {441, -1.0f}, {450, -0.5f}, {556, -1.0f}, {566, 1.0f}, {666, 1.0f}},
       675},
      {"smearR~", {{0, 1.0f}, {248, -1.0f}, {364, -1.0f}, {464, -1.0f}, {496, -0.5f}, {579, -1.0f}}, 580},
  };
  for (auto& c : cases) {
    Result r = run1(c.object, impulse(4096));
    ASSERT_TRUE(r.ok) << r.console_text();
    for (long t = 0; t < c.upto; t++) {
      float want = 0.0f;
      for (auto& [at, v] : c.values)
        if (at == t) want = v;
      // Comparing bits is stricter than comparing floats: a negative zero fails where silence is
      // expected, and 0.015f * 0.84f has to round exactly as it does in the stage.
      ASSERT_EQ(bits(r.rec[0][t]), bits(want)) << c.object << " at " << t;
    }
  }
  // The damped banks: each comb's first echo one sample after the undamped
  // one, 0.015 x 0.37 high, falling by 0.63 on the next sample.
  const float h0 = 0.015f * 0.37f, h1 = h0 * 0.63f;
  // The tolerance is below one float step at these heights (about 4.7e-10 and 2.3e-10), so h0 and
  // h1 must be the very floats nearest to these decimals.
  ASSERT_NEAR(h0, 0.00555f, 1e-10f);
  ASSERT_NEAR(h1, 0.0034965f, 1e-10f);
  // The starting points are the shortest undamped delays plus one: 1116 + 1 and 1139 + 1. The next
  // comb answers some 70 samples later, so the two samples checked belong to the shortest comb
  // alone.
  for (auto [object, first] : {std::pair{"mutetinesL~", 1117L}, std::pair{"mutetinesR~", 1140L}}) {
    Result r = run1(object, impulse(4096));
    ASSERT_TRUE(r.ok) << r.console_text();
    for (long t = 0; t < first; t++) ASSERT_EQ(bits(r.rec[0][t]), 0u) << object << " at " << t;
    EXPECT_EQ(bits(r.rec[0][first]), bits(h0)) << object;
    EXPECT_EQ(bits(r.rec[0][first + 1]), bits(h1)) << object;
  }
}

TEST(ReverbStages, HostMatchesTheStageForEveryBlockSizeAndSharedVectors) {
  const Signal in = test_signal();
  for (const char* o : objects) {
    const Signal want = reference(o, in);
    // The reference always runs in blocks of 64, so sizes 1 and 8192 also show that the result
    // does not depend on how the signal is cut. A block of 8192 is several times longer than the
    // longest comb delay, so every comb line wraps within one block.
    for (int block : {1, 64, 8192}) {
      Result r = run1(o, in, block);
      ASSERT_TRUE(r.ok) << r.console_text();
      EXPECT_EQ(first_difference(r.rec[0], want), -1) << o << " block " << block;
    }
    Result shared = run1(o, in, 64, {}, false);
    ASSERT_TRUE(shared.ok) << shared.console_text();
    EXPECT_EQ(first_difference(shared.rec[0], want), -1) << o << " shared vectors";
  }
}

TEST(ReverbStages, SilenceGivesExactZeros) {
  for (const char* o : objects) {
    Result r = run1(o, Signal(24000, 0.0f));
    ASSERT_TRUE(r.ok) << r.console_text();
    // Only positive zero has all bits clear, so a remnant of the offsets or a negative zero would
    // fail. 24000 samples let the longest comb go round more than ten times.
    for (size_t t = 0; t < r.rec[0].size(); t++) ASSERT_EQ(bits(r.rec[0][t]), 0u) << o << " at " << t;
  }
}

TEST(ReverbStages, HostileInputEntersAsSilence) {
  // A NaN or an infinity is replaced before it reaches the lines: the output
  // is that of a zero in its place, and stays finite.
  Signal clean = bt::noise(3000, 8), hostile = clean;
  // 2999 is the last noise sample, so the replacements must come before the silence is appended.
  // The tail then gives anything caught in the lines time to come round again.
  for (long t : {200L, 1500L, 2999L}) clean[t] = 0.0f;
  hostile[200] = nan;
  hostile[1500] = inf;
  hostile[2999] = -inf;
  clean.resize(8192, 0.0f);
  hostile.resize(8192, 0.0f);
  for (const char* o : objects) {
    Result a = run1(o, clean), b = run1(o, hostile);
    ASSERT_TRUE(a.ok && b.ok) << b.console_text();
    EXPECT_EQ(first_difference(a.rec[0], b.rec[0]), -1) << o;
    // Equal outputs alone would not prove this, since both runs could go bad in the same way.
    for (float v : b.rec[0]) ASSERT_TRUE(std::isfinite(v)) << o;
  }
}

TEST(ReverbStages, TailSurvivesDspOffAndOn) {
  const Signal in = concat(bt::noise(2000, 4), Signal(10000, 0.0f));
  for (const char* o : objects) {
    for (int block : {1, 64}) {
      Patch plain = chain(o, in, block), restarted = chain(o, in, block);
      // By 4096 the noise has been over for 2096 samples, so what follows comes from the stored
      // lines alone. Off and on share one time, which is also a block boundary for both sizes, so
      // the two recordings stay aligned.
      restarted.send(4096, "pd", "dsp 0");
      restarted.send(4096, "pd", "dsp 1");
      Result a = plain.run(), b = restarted.run();
      ASSERT_TRUE(a.ok && b.ok) << b.console_text();
      EXPECT_EQ(first_difference(a.rec[0], b.rec[0]), -1) << o << " block " << block;
      // There is a tail to survive.
      EXPECT_NE(bits(b.rec[0][5000]), 0u) << o;
    }
  }
}

TEST(CombBanks, ControlsThroughMessagesAndInlets) {
  const Signal in = test_signal(3000, 12288);
  struct {
    const char* object;
    // Kept in time order, as reference() needs. Values outside 0 to 1, such as -5 and 3, go
    // unchanged to both the host and the stage, so both have to treat them alike.
    std::vector<Control> controls;
  } cases[] = {
      {"tinesL~", {{0, "decay", -5}, {4096, "decay", 3}}},
      {"tinesR~", {{0, "decay", 0.25f}, {2048, "decay", 1}}},
      {"mutetinesL~", {{0, "decay", 1}, {0, "tone", 0}, {4096, "tone", 5}, {6000, "decay", -1}}},
      {"mutetinesR~", {{0, "tone", -2}, {3000, "decay", 0.9f}, {3000, "tone", 0.6f}}},
  };
  for (auto& c : cases) {
    const Signal want = reference(c.object, in, c.controls);
    std::vector<Case::M> as_messages, as_inlets;
    for (auto& k : c.controls) {
      // to_string writes six decimals, so a value added to the table must survive that: 0.9f
      // becomes 0.900000 and reads back as the same float.
      as_messages.push_back({k.t, 0, k.sel + " " + std::to_string(k.v)});
      // Inlet 1 takes the decay and inlet 2 the tone, as bare floats without a selector.
      as_inlets.push_back({k.t, k.sel == "decay" ? 1 : 2, std::to_string(k.v)});
    }
    Result a = run1(c.object, in, 64, as_messages), b = run1(c.object, in, 64, as_inlets);
    ASSERT_TRUE(a.ok && b.ok) << a.console_text() << b.console_text();
    EXPECT_EQ(first_difference(a.rec[0], want), -1) << c.object << " messages";
    EXPECT_EQ(first_difference(b.rec[0], want), -1) << c.object << " inlets";
    // The controls do change the sound.
    EXPECT_NE(first_difference(a.rec[0], reference(c.object, in)), -1) << c.object;
  }
}

TEST(CombBanks, ToneOneIsTheUndampedBankOneSampleLater) {
  const Signal in = test_signal(3000, 12288);
  for (auto [damped, undamped] : {std::pair{"mutetinesL~", "tinesL~"}, std::pair{"mutetinesR~", "tinesR~"}}) {
    // Tone 1 means damping 0 and attenuator 1, which leaves the extra sample of delay as the only
    // difference. Both banks need the same decay for the comparison to hold.
    Result a = run1(damped, in, 64, {{0, 0, "tone 1"}, {0, 1, "0.8"}});
    Result b = run1(undamped, in, 64, {{0, 1, "0.8"}});
    ASSERT_TRUE(a.ok && b.ok) << a.console_text();
    // Dropping the first damped sample and the last undamped one pairs equal echoes: index 1117 of
    // one with 1116 of the other.
    Signal late(a.rec[0].begin() + 1, a.rec[0].end());
    Signal early(b.rec[0].begin(), b.rec[0].end() - 1);
    EXPECT_EQ(bits(a.rec[0][0]), 0u);
    EXPECT_EQ(first_difference(late, early), -1) << damped;
  }
}

TEST(CombBanks, NanDecayOrToneChangesNothing) {
  // The lines would hold a NaN feedback or damping for good: it is ignored.
  const Signal in = test_signal(3000, 12288);
  struct {
    const char* object;
    int inlet;
    const char* text;
  } cases[] = {
      {"tinesL~", 0, "decay bt_nan"},     {"tinesR~", 1, "bt_nan"},     {"mutetinesL~", 0, "decay bt_nan"},
      {"mutetinesL~", 0, "tone bt_nan"}, {"mutetinesR~", 1, "bt_nan"}, {"mutetinesR~", 2, "bt_nan"},
  };
  for (auto& c : cases) {
    Result r = run1(c.object, in, 64, {{2000, c.inlet, c.text}});
    ASSERT_TRUE(r.ok) << r.console_text();
    // No controls are passed, so the expected output is that of the default settings.
    EXPECT_EQ(first_difference(r.rec[0], reference(c.object, in)), -1) << c.object << " " << c.inlet;
    for (float v : r.rec[0]) ASSERT_TRUE(std::isfinite(v)) << c.object;
  }
}

TEST(Mutetines, TestLines) {
  for (std::string o : {"mutetinesL~", "mutetinesR~"}) {
    // The three messages at 100 rely on being handled in the order listed, so that the second
    // report sees both new values.
    Result r = run1(o, impulse(256), 64, {{0, 0, "test"}, {100, 0, "tone 1"}, {100, 0, "decay 1"}, {100, 0, "test"}});
    ASSERT_TRUE(r.ok) << r.console_text();
    // In each report damp and attenuator add up to one: 0.63 + 0.37, then 0 + 1.
    const std::vector<std::string> want = {"feedback is 0.840000", "damp is 0.630000", "attenuator is 0.370000",
                                           "feedback is 0.980000", "damp is 0.000000", "attenuator is 1.000000"};
    std::vector<std::string> got;
    // Only the report lines contain " is "; the banner does not, so it is left out of the ordered
    // comparison.
    for (auto& l : r.console)
      if (l.find(" is ") != std::string::npos) got.push_back(l);
    EXPECT_EQ(got, want) << o << "\n" << r.console_text();
  }
}

TEST(ReverbStages, AFloatAtTheMainInletPlaysAsAConstant) {
  const long n = 6000;
  for (const char* o : objects) {
    Case c;
    c.object = o;
    // The one input is empty and gives no length, so the run length is set through samples.
    c.in = {{}};
    c.samples = n;
    c.msgs = {{0, 0, "0.5"}};
    Result r = run_object(c);
    ASSERT_TRUE(r.ok) << r.console_text();
    EXPECT_EQ(first_difference(r.rec[0], reference(o, Signal(n, 0.5f))), -1) << o;
  }
}

}  // namespace
